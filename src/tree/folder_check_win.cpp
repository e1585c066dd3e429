#include "tree/folder_check.h"

#include <windows.h>

#include <QDir>
#include <cerrno>

#include "base/failure.h"
#include "platform/errno_win.h"
#include "platform/path_win.h"
#include "tree/folder_check_parts.h"

namespace folder_check_parts {

int write_error(const QString &path)
{
    // Opening the folder for adding files asks its access list, without writing anything.
    const HANDLE dir = CreateFileW(platform::native_path(path).c_str(), FILE_ADD_FILE | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return platform::set_errno_from_last_error();
    CloseHandle(dir);
    return 0;
}

}  // namespace folder_check_parts

using namespace folder_check_parts;

qint64 free_space(const QString &path)
{
    // What this user may still write: quotas counted, unlike the disk's own free bytes.
    ULARGE_INTEGER for_caller{};
    if (!GetDiskFreeSpaceExW(platform::native_path(path).c_str(), &for_caller, nullptr, nullptr))
        return -1;
    return qint64(for_caller.QuadPart);
}

QString download_folder_problem(const QString &root, bool create, qint64 needed_bytes)
{
    DWORD attributes = GetFileAttributesW(platform::native_path(root).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const int error = platform::set_errno_from_last_error();
        if (error != ENOENT && error != ENOTDIR) return reason_of_errno(error);
        if (!create) return QStringLiteral("文件夹已不存在（移动硬盘或 U 盘是否已拔出？）");
        if (!QDir().mkpath(root)) return why_not_made(root);
        attributes = GetFileAttributesW(platform::native_path(root).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return reason_of_errno(platform::set_errno_from_last_error());
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return QStringLiteral("这不是一个文件夹");
    // A write-protected stick or a read-only share says so before any access list.
    const std::wstring volume_of = platform::native_path(root);
    wchar_t volume[MAX_PATH + 1];
    DWORD flags = 0;
    if (GetVolumePathNameW(volume_of.c_str(), volume, MAX_PATH + 1) &&
        GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME))
        return failure_reason(FailureKind::read_only);
    if (const int error = write_error(root)) return reason_of_errno(error);
    if (needed_bytes > 0) {
        const qint64 free_bytes = free_space(root);
        if (free_bytes >= 0 && free_bytes < needed_bytes)
            return QStringLiteral("磁盘空间不足：只剩 %1，至少需要 %2")
                .arg(size_shown(free_bytes), size_shown(needed_bytes));
    }
    return QString();
}
