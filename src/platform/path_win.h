#pragma once

#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <string>

namespace platform {

// The absolute native form of a folder's path for Win32 calls. A bare drive ("D:") is its
// root, never the drive's current folder; with long_form, a \\?\ prefix lifts the length
// limit and keeps the name from being rewritten (trailing dots and spaces).
inline std::wstring native_path(const QString &path, bool long_form = false)
{
    static const QRegularExpression bare_drive(QStringLiteral("^[A-Za-z]:$"));
    QString given = path;
    if (bare_drive.match(given).hasMatch()) given += QLatin1Char('/');
    const QString full = QDir::toNativeSeparators(QDir::cleanPath(QDir(given).absolutePath()));
    if (!long_form || full.startsWith(QLatin1String("\\\\?\\"))) return full.toStdWString();
    if (full.startsWith(QLatin1String("\\\\")))
        return (QStringLiteral("\\\\?\\UNC\\") + full.mid(2)).toStdWString();
    return (QStringLiteral("\\\\?\\") + full).toStdWString();
}

}  // namespace platform
