#pragma once

#include "site/html.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace site {

// A page that could not be fetched; reason is readable text.
class PageError : public std::runtime_error {
public:
    explicit PageError(const QString &reason, bool cancelled = false)
        : std::runtime_error(reason.toStdString()), text(reason), was_cancelled(cancelled) {}
    QString reason() const { return text; }
    // The fetch was ended on purpose (the window is closing), not by the site.
    bool cancelled() const { return was_cancelled; }

private:
    QString text;
    bool was_cancelled;
};

// GETs a page with the two request headers and parses it; throws PageError.
// Waits in a local event loop: the windows keep painting, and every handler may run.
std::unique_ptr<HtmlDocument> fetch_page(const QString &url);

}  // namespace site
