#include "tree/folder_check.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "base/failure.h"
#include "tree/folder_check_parts.h"

namespace folder_check_parts {

QString size_shown(qint64 bytes)
{
    if (bytes < 1024 * 1024) return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
}

QString reason_of_errno(int error)
{
    const FailureKind kind = failure_kind_of_errno(error);
    if (kind == FailureKind::file_error)
        return failure_reason(kind) + QStringLiteral("（") +
               QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral("）");
    return failure_reason(kind);
}

// Why root could not be made: the nearest folder above it that is there says.
QString why_not_made(const QString &root)
{
    QString above = QFileInfo(QDir::cleanPath(root)).absolutePath();
    for (QFileInfo info(above); !info.exists() && !info.isRoot(); info = QFileInfo(above))
        above = info.absolutePath();
    const QFileInfo blocker(above);
    if (!blocker.isDir())
        return QStringLiteral("“%1”是一个文件，不是文件夹").arg(QDir::toNativeSeparators(above));
    const int error = write_error(above);
    return QStringLiteral("无法创建文件夹：") +
           (error != 0 ? reason_of_errno(error) : failure_reason(FailureKind::file_error));
}

}  // namespace folder_check_parts
