#include "tree/safe_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/download_error.h"
#include "tree/safe_dir_parts.h"

namespace {

SafeDir::Kind kind_of(int dir, const QByteArray &name)
{
    struct stat st;
    if (fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return SafeDir::Kind::absent;
    if (S_ISLNK(st.st_mode)) return SafeDir::Kind::link;
    if (S_ISDIR(st.st_mode)) return SafeDir::Kind::folder;
    if (S_ISREG(st.st_mode)) return SafeDir::Kind::file;
    return SafeDir::Kind::other;
}

}  // namespace

using namespace safe_dir_parts;

SafeDir::SafeDir(SafeDir &&other) noexcept : fd(other.fd), where(std::move(other.where))
{
    other.fd = -1;
}

SafeDir &SafeDir::operator=(SafeDir &&other) noexcept
{
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        where = std::move(other.where);
        other.fd = -1;
    }
    return *this;
}

SafeDir::~SafeDir()
{
    if (fd >= 0) ::close(fd);
}

SafeDir SafeDir::open_root(const QString &path, bool create)
{
    if (create && !QDir().mkpath(path)) fail_to("创建文件夹", path);
    const int dir = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) fail_to("打开文件夹", path);
    return SafeDir(dir, path);
}

SafeDir::Kind SafeDir::kind(const QString &name) const
{
    return kind_of(fd, QFile::encodeName(name));
}

SafeDir SafeDir::open_folder(const QString &name) const
{
    const QByteArray raw = QFile::encodeName(name);
    if (name.contains(QLatin1Char('/')) || name == QLatin1String("..") || name.isEmpty())
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("“%1”不是一个文件夹名。").arg(name));
    if (mkdirat(fd, raw.constData(), 0777) != 0 && errno != EEXIST)
        fail_to("创建文件夹", path_of(name));
    const int child = openat(fd, raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
        const Kind found = kind(name);
        if (found != Kind::folder && found != Kind::absent) refuse(found, path_of(name));
        fail_to("打开文件夹", path_of(name));
    }
    return SafeDir(child, path_of(name));
}

FileHandle SafeDir::create_file(const QString &name) const
{
    const int file = openat(fd, QFile::encodeName(name).constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) {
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
    return FileHandle(file);
}

int SafeDir::open_file(const QString &name, int flags, bool may_create) const
{
    flags |= O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (may_create) flags |= O_CREAT;
    const int file = openat(fd, QFile::encodeName(name).constData(), flags, 0666);
    if (file < 0) {
        const int error = errno;
        const Kind found = kind(name);
        if (found != Kind::file && found != Kind::absent) refuse(found, path_of(name));
        errno = error;
        fail_to((flags & O_ACCMODE) == O_RDONLY ? "读取" : "写入", path_of(name));
    }
    // A fifo or a device under the name would block or feed us something else.
    struct stat st;
    if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(file);
        refuse(Kind::other, path_of(name));
    }
    fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
    return file;
}

void SafeDir::each_entry(const std::function<bool(const QString &)> &visit) const
{
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::unique_ptr<DIR, int (*)(DIR *)> dir(copy >= 0 ? fdopendir(copy) : nullptr, closedir);
    if (!dir) {
        if (copy >= 0) ::close(copy);
        fail_to("读取文件夹", where);
    }
    rewinddir(dir.get());
    while (const dirent *entry = readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        if (!visit(name)) break;
    }
}

void SafeDir::remove_files(const std::function<bool(const QString &)> &own,
                           const std::function<void()> &pump) const
{
    QElapsedTimer clock;
    clock.start();
    int since_pump = 0;
    QString failed;
    each_entry([&](const QString &name) {
        if (own(name) && kind(name) == Kind::file &&
            unlinkat(fd, QFile::encodeName(name).constData(), 0) != 0 && errno != ENOENT)
            failed = system_reason();
        // A lesson of many segments must not freeze the window while it is cleared.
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
    struct stat st;
    if (fstatat(fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

qint64 SafeDir::age_seconds(const QString &name) const
{
    struct stat st;
    if (fstatat(fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    return qMax<qint64>(0, qint64(::time(nullptr)) - qint64(st.st_mtime));
}

bool SafeDir::remove_empty_folder(const QString &name) const
{
    return kind(name) == Kind::folder &&
           unlinkat(fd, QFile::encodeName(name).constData(), AT_REMOVEDIR) == 0;
}

bool SafeDir::try_lock() const { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

QString root_hazard(const QString &root)
{
    const QByteArray base = QFile::encodeName(root);
    const int dir = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return QString();  // nothing there yet: nothing planted either
    QString reason;
    for (const char *name : {"cache", "ydown.txt"}) {
        if (kind_of(dir, name) == SafeDir::Kind::link) {
            reason = QStringLiteral(
                         "下载文件夹中的“%1”是符号链接，为安全起见不写入。\n"
                         "请删除它或另选一个下载文件夹。")
                         .arg(shown_path(root + QLatin1Char('/') + QLatin1String(name)));
            break;
        }
    }
    ::close(dir);
    return reason;
}
