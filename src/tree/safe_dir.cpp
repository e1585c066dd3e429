#include "tree/safe_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>
#include <cstring>

#include "base/download_error.h"
#include "tree/room_hold.h"
#include "tree/safe_dir_parts.h"

namespace safe_dir_parts {

QString shown_path(const QString &path) { return QDir::toNativeSeparators(path); }

QString system_reason() { return QString::fromLocal8Bit(std::strerror(errno)); }

void fail_to(const char *what, const QString &path)
{
    throw DownloadError(failure_kind_of_errno(errno),
                        QStringLiteral("无法%1“%2”：%3")
                            .arg(QString::fromUtf8(what), shown_path(path), system_reason()));
}

}  // namespace safe_dir_parts

using namespace safe_dir_parts;

void SafeDir::refuse(Kind kind, const QString &path)
{
    switch (kind) {
        case Kind::link:
            throw DownloadError(
                FailureKind::stated,
                QStringLiteral("“%1”是符号链接，为安全起见不写入。").arg(shown_path(path)));
        case Kind::folder:
            throw DownloadError(
                FailureKind::stated,
                QStringLiteral("“%1”是文件夹，无法写入文件。").arg(shown_path(path)));
        case Kind::file:
            throw DownloadError(FailureKind::stated,
                                QStringLiteral("“%1”是文件，不是文件夹。").arg(shown_path(path)));
        default:
            throw DownloadError(
                FailureKind::stated,
                QStringLiteral("“%1”不是普通文件，为安全起见不写入。").arg(shown_path(path)));
    }
}

QString SafeDir::path_of(const QString &name) const { return where + QLatin1Char('/') + name; }

void SafeDir::append(const QString &name, const QByteArray &bytes) const
{
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0) ::close(fd);
        }
    } file{open_file(name, O_WRONLY | O_APPEND, true)};
    qint64 done = 0;
    RoomClock room;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        // Held on a full disk, the line goes on where it stopped: never half a line.
        if (n < 0 && room.held(errno, bytes.size() - done)) continue;
        if (n <= 0) fail_to("写入", path_of(name));
        done += n;
    }
    const int closing = file.fd;
    file.fd = -1;
    if (::close(closing) != 0) fail_to("写入", path_of(name));
}

void SafeDir::check_appendable(const QString &name) const
{
    if (kind(name) == Kind::absent) return;
    ::close(open_file(name, O_WRONLY | O_APPEND));
}

QByteArray SafeDir::read_all(const QString &name) const
{
    const int file = open_file(name, O_RDONLY);
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(file);
            fail_to("读取", path_of(name));
        }
        if (n == 0) break;
        bytes.append(buffer, int(n));
    }
    ::close(file);
    return bytes;
}
