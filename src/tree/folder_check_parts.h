#pragma once

#include <QString>
#include <QtGlobal>

// What the two systems' halves of the folder check share.
namespace folder_check_parts {

QString size_shown(qint64 bytes);
// errno of a write into the folder at path, without writing: 0 when it would be allowed.
int write_error(const QString &path);
QString reason_of_errno(int error);
// Why root could not be made: the nearest folder above it that is there says.
QString why_not_made(const QString &root);

}  // namespace folder_check_parts
