#include "tree/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include "base/download_error.h"
#include "tree/names.h"
#include "tree/output_file_parts.h"
#include "tree/room_hold.h"
#include "tree/safe_dir.h"

namespace {

// Copied per call in the kernel: large, so a segment takes few calls.
constexpr size_t copy_call_bytes = 16 * 1024 * 1024;
// Written bytes are sent on their way to the disk in steps of this size while the join goes
// on, so the final fsync finds little left to do and blocks the window only briefly.
constexpr qint64 writeback_step_bytes = 8 * 1024 * 1024;

}  // namespace

using namespace output_file_parts;

OutputFile::OutputFile(const SafeDir &folder, const QString &name) : folder(folder), name(name)
{
    check_final_name();
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_name(name, random_part());
        fd = openat(folder.handle(), QFile::encodeName(temporary).constData(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) write_failed(folder.path_of(name));
    }
    if (fd < 0) write_failed(folder.path_of(name));
    // Marks the temporary as alive for remove_stale in another process.
    flock(fd, LOCK_EX | LOCK_NB);
}

OutputFile::~OutputFile()
{
    if (fd < 0) return;
    ::close(fd);
    unlinkat(folder.handle(), QFile::encodeName(temporary).constData(), 0);
}

void OutputFile::check_temporary() const
{
    // Renaming a name that no longer holds our file would publish whatever stands there now.
    struct stat ours, named;
    const SafeDir::Kind kind = folder.kind(temporary);
    if (kind != SafeDir::Kind::file) SafeDir::refuse(kind, folder.path_of(temporary));
    if (fstat(fd, &ours) != 0 ||
        fstatat(folder.handle(), QFile::encodeName(temporary).constData(), &named,
                AT_SYMLINK_NOFOLLOW) != 0 ||
        ours.st_dev != named.st_dev || ours.st_ino != named.st_ino)
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("“%1”在写入时被换成了别的文件，为安全起见不使用。")
                                .arg(QDir::toNativeSeparators(folder.path_of(temporary))));
}

void OutputFile::write(const char *data, qint64 bytes)
{
    RoomClock room;
    while (bytes > 0) {
        const ssize_t n = ::write(fd, data, size_t(bytes));
        if (n < 0 && errno == EINTR) continue;
        // A full disk may hold the write here; it goes on with the bytes not yet written.
        if (n < 0 && room.held(errno, bytes)) continue;
        if (n <= 0) write_failed(final_path());
        data += n;
        bytes -= n;
        wrote(n);
    }
}

bool OutputFile::copy_from(int in)
{
    for (;;) {
        const ssize_t n = copy_file_range(in, nullptr, fd, nullptr, copy_call_bytes, 0);
        if (n == 0) return true;
        if (n > 0) {
            wrote(n);
        } else if (errno != EINTR) {
            return false;
        }
    }
}

void OutputFile::wrote(qint64 bytes)
{
    size += bytes;
    if (size - started < writeback_step_bytes) return;
    // Only starts the writing; a fault shows in the fsync of commit().
    sync_file_range(fd, started, size - started, SYNC_FILE_RANGE_WRITE);
    started = size;
}

void OutputFile::commit()
{
    if (fsync(fd) != 0) write_failed(final_path());
    // Checked again: the names may have changed while the lesson was fetched.
    check_final_name();
    check_temporary();
    const QByteArray from = QFile::encodeName(temporary);
    if (renameat(folder.handle(), from.constData(), folder.handle(),
                 QFile::encodeName(name).constData()) != 0)
        write_failed(final_path());
    ::close(fd);
    fd = -1;
}

void OutputFile::remove_stale(const SafeDir &folder)
{
    folder.each_entry([&folder](const QString &entry) {
        if (!is_temporary_name(entry) || folder.kind(entry) != SafeDir::Kind::file) return true;
        const QByteArray raw = QFile::encodeName(entry);
        const int file = openat(folder.handle(), raw.constData(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (file < 0) return true;
        // A join that is still running holds its lock.
        if (flock(file, LOCK_EX | LOCK_NB) == 0) unlinkat(folder.handle(), raw.constData(), 0);
        ::close(file);
        return true;
    });
}
