#include "tree/safe_dir.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <QDir>
#include <QElapsedTimer>
#include <cerrno>
#include <utility>

#include "base/download_error.h"
#include "platform/errno_win.h"
#include "platform/handle_win.h"
#include "platform/path_win.h"
#include "tree/names.h"
#include "tree/nt_open_win.h"
#include "tree/safe_dir_parts.h"

using namespace safe_dir_parts;

namespace {

HANDLE native(int fd) { return platform::handle_of(fd); }

void close_descriptor(int &fd)
{
    if (fd >= 0) ::_close(fd);
    fd = -1;
}

}  // namespace

SafeDir::SafeDir(SafeDir &&other) noexcept
    : fd(std::exchange(other.fd, -1)),
      where(std::move(other.where)),
      lock(std::exchange(other.lock, -1))
{
}

SafeDir &SafeDir::operator=(SafeDir &&other) noexcept
{
    if (this != &other) {
        close_descriptor(lock);
        close_descriptor(fd);
        fd = std::exchange(other.fd, -1);
        lock = std::exchange(other.lock, -1);
        where = std::move(other.where);
    }
    return *this;
}

SafeDir::~SafeDir()
{
    close_descriptor(lock);
    close_descriptor(fd);
}

SafeDir SafeDir::open_root(const QString &path, bool create)
{
    if (create && !QDir().mkpath(path)) fail_to("创建文件夹", path);
    // The root may itself be a link or a junction: it is followed, as on every system.
    const HANDLE dir =
        CreateFileW(platform::native_path(path, true).c_str(), nt_tree::folder_access | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) {
        platform::set_errno_from_last_error();
        fail_to("打开文件夹", path);
    }
    if (nt_tree::kind_of(dir) != Kind::folder) {
        CloseHandle(dir);
        errno = ENOTDIR;
        fail_to("打开文件夹", path);
    }
    const int fd = platform::descriptor_of(dir, _O_RDONLY);
    if (fd < 0) fail_to("打开文件夹", path);
    return SafeDir(fd, path);
}

SafeDir::Kind SafeDir::kind(const QString &name) const
{
    return nt_tree::kind_in(native(fd), name);
}

SafeDir SafeDir::open_folder(const QString &name) const
{
    if (name.isEmpty() || !is_plain_name(name))
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("“%1”不是一个文件夹名。").arg(name));
    HANDLE child = nt_tree::open_in(native(fd), name, nt_tree::folder_access, FILE_OPEN_IF,
                                    nt_tree::open_folder_options);
    const Kind found = child == INVALID_HANDLE_VALUE ? kind(name) : nt_tree::kind_of(child);
    if (child == INVALID_HANDLE_VALUE || found != Kind::folder) {
        const int error = errno;
        if (child != INVALID_HANDLE_VALUE) CloseHandle(child);
        if (found != Kind::folder && found != Kind::absent) refuse(found, path_of(name));
        errno = error;
        fail_to("打开文件夹", path_of(name));
    }
    const int opened = platform::descriptor_of(child, _O_RDONLY);
    if (opened < 0) fail_to("打开文件夹", path_of(name));
    return SafeDir(opened, path_of(name));
}

namespace {

ACCESS_MASK access_of(int flags)
{
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
        case O_WRONLY:
            return FILE_GENERIC_WRITE;
        case O_RDWR:
            return FILE_GENERIC_READ | FILE_GENERIC_WRITE;
        default:
            return FILE_GENERIC_READ;
    }
}

ULONG disposition_of(int flags)
{
    if ((flags & O_CREAT) && (flags & O_EXCL)) return FILE_CREATE;
    if (flags & O_TRUNC) return (flags & O_CREAT) ? FILE_OVERWRITE_IF : FILE_OVERWRITE;
    return (flags & O_CREAT) ? FILE_OPEN_IF : FILE_OPEN;
}

}  // namespace

FileHandle SafeDir::create_file(const QString &name) const
{
    const HANDLE file = nt_tree::open_in(native(fd), name, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                         FILE_CREATE, nt_tree::open_file_options);
    if (file == INVALID_HANDLE_VALUE) {
        const int error = errno;
        const Kind found = kind(name);
        if (error == EEXIST && found == Kind::file)
            throw DownloadError(
                FailureKind::stated,
                QStringLiteral("“%1”已存在，为安全起见不覆盖。").arg(shown_path(path_of(name))));
        if (error == EEXIST && found != Kind::absent) refuse(found, path_of(name));
        errno = error;
        fail_to("创建文件", path_of(name));
    }
    const int opened = platform::descriptor_of(file);
    if (opened < 0) fail_to("创建文件", path_of(name));
    return FileHandle(opened);
}

int SafeDir::open_file(const QString &name, int flags, bool may_create) const
{
    if (may_create) flags |= O_CREAT;
    const char *what = (flags & (O_WRONLY | O_RDWR)) ? "写入" : "读取";
    const HANDLE file = nt_tree::open_in(native(fd), name, access_of(flags), disposition_of(flags),
                                         nt_tree::open_file_options);
    if (file == INVALID_HANDLE_VALUE) {
        const int error = errno;
        const Kind found = kind(name);
        if (found != Kind::file && found != Kind::absent) refuse(found, path_of(name));
        errno = error;
        fail_to(what, path_of(name));
    }
    // Opened as itself, a link is seen here; so is a device or a pipe.
    const Kind found = nt_tree::kind_of(file);
    if (found != Kind::file) {
        CloseHandle(file);
        refuse(found == Kind::absent ? Kind::other : found, path_of(name));
    }
    const int opened = platform::descriptor_of(
        file, (flags & O_APPEND) | ((flags & (O_WRONLY | O_RDWR)) ? 0 : _O_RDONLY));
    if (opened < 0) fail_to(what, path_of(name));
    return opened;
}

void SafeDir::each_entry(const std::function<bool(const QString &)> &visit) const
{
    if (!nt_tree::list(native(fd), visit)) fail_to("读取文件夹", where);
}

void SafeDir::remove_files(const std::function<bool(const QString &)> &own,
                           const std::function<void()> &pump) const
{
    QElapsedTimer clock;
    clock.start();
    int since_pump = 0;
    QString failed;
    each_entry([&](const QString &name) {
        if (own(name)) {
            // The kind is asked of the very handle that removes, so nothing can be put
            // under the name in between.
            const HANDLE file =
                nt_tree::open_in(native(fd), name, DELETE, FILE_OPEN, nt_tree::open_file_options);
            if (file != INVALID_HANDLE_VALUE) {
                if (nt_tree::kind_of(file) == Kind::file && !nt_tree::remove_open(file))
                    failed = system_reason();
                CloseHandle(file);
            }
        }
        if (pump && (++since_pump >= 256 || clock.elapsed() >= 50)) {
            pump();
            since_pump = 0;
            clock.restart();
        }
        return true;
    });
    if (!failed.isEmpty())
        throw DownloadError(
            FailureKind::stated,
            QStringLiteral("无法清空文件夹“%1”：%2").arg(shown_path(where), failed));
}

qint64 SafeDir::file_size(const QString &name) const
{
    const HANDLE file = nt_tree::open_in(native(fd), name, 0, FILE_OPEN, 0);
    if (file == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size{};
    const bool ok = nt_tree::kind_of(file) == Kind::file && GetFileSizeEx(file, &size);
    CloseHandle(file);
    return ok ? qint64(size.QuadPart) : -1;
}

qint64 SafeDir::age_seconds(const QString &name) const
{
    const HANDLE entry = nt_tree::open_in(native(fd), name, 0, FILE_OPEN, 0);
    if (entry == INVALID_HANDLE_VALUE) return -1;
    FILE_BASIC_INFO info{};
    const bool ok = GetFileInformationByHandleEx(entry, FileBasicInfo, &info, sizeof info);
    CloseHandle(entry);
    if (!ok) return -1;
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    const qint64 now = (qint64(now_time.dwHighDateTime) << 32) | now_time.dwLowDateTime;
    // In units of 100 ns.
    return qMax<qint64>(0, (now - qint64(info.LastWriteTime.QuadPart)) / 10000000);
}

bool SafeDir::remove_empty_folder(const QString &name) const
{
    const HANDLE folder =
        nt_tree::open_in(native(fd), name, DELETE, FILE_OPEN, nt_tree::open_folder_options);
    if (folder == INVALID_HANDLE_VALUE) return false;
    // A folder with anything in it refuses its removal.
    const bool removed = nt_tree::kind_of(folder) == Kind::folder && nt_tree::remove_open(folder);
    CloseHandle(folder);
    return removed;
}

bool SafeDir::try_lock() const
{
    if (lock >= 0) return true;
    // The folder opened once more for adding files, sharing everything but that: a second
    // taker is refused by the system, and released when this process ends however it ends.
    const HANDLE held =
        nt_tree::open_in(native(fd), QString(), FILE_ADD_FILE, FILE_OPEN,
                         nt_tree::open_folder_options, FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (held == INVALID_HANDLE_VALUE) return false;
    lock = platform::descriptor_of(held, _O_RDONLY);
    return lock >= 0;
}

QString root_hazard(const QString &root)
{
    const HANDLE dir =
        CreateFileW(platform::native_path(root, true).c_str(), nt_tree::folder_access | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return QString();  // nothing there yet: nothing planted either
    QString reason;
    for (const char *name : {"cache", "ydown.txt"}) {
        if (nt_tree::kind_in(dir, QString::fromLatin1(name)) == SafeDir::Kind::link) {
            reason = QStringLiteral(
                         "下载文件夹中的“%1”是符号链接，为安全起见不写入。\n"
                         "请删除它或另选一个下载文件夹。")
                         .arg(shown_path(root + QLatin1Char('/') + QLatin1String(name)));
            break;
        }
    }
    CloseHandle(dir);
    return reason;
}
