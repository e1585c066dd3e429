#pragma once

#include <QString>
#include <optional>

#include "net/transfer.h"

namespace site {

// Built-in course site address (the demo site's); a saved address or KORVANE_BASE_URL
// overrides it.
inline constexpr const char *default_base_url = "http://127.0.0.1:8808";

// The base address in force: KORVANE_BASE_URL when it is a plain http(s)://host[:port]
// with no path and no trailing "/", else the saved address when it is one, else the
// built-in default. A bad value is named once on standard error and passed over.
QString base_url();
// The address saved in the user's settings (empty for none); the program sets it at start
// and whenever the user changes it.
void set_saved_base_url(const QString &address);
// Checks a candidate base address; returns it normalised or nothing.
std::optional<QString> valid_base_url(const QString &candidate);
// The base address in an address as a person gives it, copied from a browser or typed:
// its scheme ("http://" when it names none), host and port; path, query and user info are
// dropped, and a backslash reads as a slash, as a browser reads them. Nothing, with a Chinese
// reason in *why, when it names no usable host or port. *note (when given) gets a word for
// the status line when something the person typed was left out (a user name, a password).
std::optional<QString> base_from_address(const QString &typed, QString *why,
                                         QString *note = nullptr);
// The demo site runs at `to` for this run instead of `from` (its built-in address was taken):
// a base address in force equal to `from` reads as `to`. Empty `to` undoes it.
void set_demo_moved(const QString &from, const QString &to);

// Path of the grade or week page by grade number (1..12) and week index.
QString page_path(int grade_id, int week_index);

// base + path when path is site-relative (one leading "/") and the result keeps
// the base's scheme, host and port with no user info; otherwise nothing.
std::optional<QString> site_url(const QString &base, const QString &path);

// The two request headers every page fetch carries.
const net::Headers &page_headers();

}  // namespace site
