#pragma once

#include <QString>

// What the two systems' halves of OutputFile share.
namespace output_file_parts {

// The random part of a temporary's name.
QString random_part();
// Throws the failure to write path, with errno's reason.
[[noreturn]] void write_failed(const QString &path);

}  // namespace output_file_parts
