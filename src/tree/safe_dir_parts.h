#pragma once

#include <QString>

// What the two systems' halves of SafeDir share.
namespace safe_dir_parts {

QString shown_path(const QString &path);
// errno's text.
QString system_reason();
// Throws the failure to do what to path, with errno's reason.
[[noreturn]] void fail_to(const char *what, const QString &path);

}  // namespace safe_dir_parts
