#include "app/download_folder.h"

QString download_folder::windows_start(Drive d, const QString &downloads, const QString &home)
{
    if (d == Drive::writable) return QStringLiteral("D:");
    return downloads.isEmpty() ? home : downloads;
}
