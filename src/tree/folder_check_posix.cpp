#include "tree/folder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "base/failure.h"
#include "tree/folder_check_parts.h"

namespace folder_check_parts {

// errno of a write into the folder at path, without writing: 0 when it would be allowed.
int write_error(const QByteArray &path)
{
    if (faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) == 0) return 0;
    return errno;
}

int write_error(const QString &path) { return write_error(QFile::encodeName(path)); }

}  // namespace folder_check_parts

namespace {

qint64 free_of(const struct statvfs &fs) { return qint64(fs.f_bavail) * qint64(fs.f_frsize); }

}  // namespace

using namespace folder_check_parts;

qint64 free_space(const QString &path)
{
    struct statvfs fs;
    if (statvfs(QFile::encodeName(path).constData(), &fs) != 0) return -1;
    return free_of(fs);
}

QString download_folder_problem(const QString &root, bool create, qint64 needed_bytes)
{
    const QByteArray path = QFile::encodeName(root);
    struct stat st;
    if (stat(path.constData(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return reason_of_errno(errno);
        if (!create) return QStringLiteral("文件夹已不存在（移动硬盘或 U 盘是否已拔出？）");
        if (!QDir().mkpath(root)) return why_not_made(root);
        if (stat(path.constData(), &st) != 0) return reason_of_errno(errno);
    }
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("这不是一个文件夹");
    // A read-only mount says so even to root, whom permission bits do not stop.
    struct statvfs fs;
    const bool have_fs = statvfs(path.constData(), &fs) == 0;
    if (have_fs && (fs.f_flag & ST_RDONLY)) return failure_reason(FailureKind::read_only);
    if (const int error = write_error(path)) return reason_of_errno(error);
    if (needed_bytes > 0 && have_fs) {
        const qint64 free_bytes = free_of(fs);
        if (free_bytes < needed_bytes)
            return QStringLiteral("磁盘空间不足：只剩 %1，至少需要 %2")
                .arg(size_shown(free_bytes), size_shown(needed_bytes));
    }
    return QString();
}
