#include "tree/output_file.h"

#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <QDir>
#include <cerrno>

#include "base/download_error.h"
#include "platform/errno_win.h"
#include "platform/file_io.h"
#include "platform/handle_win.h"
#include "tree/names.h"
#include "tree/nt_open_win.h"
#include "tree/output_file_parts.h"
#include "tree/room_hold.h"
#include "tree/safe_dir.h"

using namespace output_file_parts;

namespace {

// A running join holds this byte, far past any file's end, locked: what remove_stale in
// another process tries to take. No read or write of the file ever reaches it.
constexpr DWORD alive_offset_low = 0xfffffffe;
constexpr DWORD alive_offset_high = 0x7fffffff;

bool lock_alive_byte(HANDLE h)
{
    OVERLAPPED at{};
    at.Offset = alive_offset_low;
    at.OffsetHigh = alive_offset_high;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

HANDLE native(int fd) { return platform::handle_of(fd); }

}  // namespace

OutputFile::OutputFile(const SafeDir &folder, const QString &name) : folder(folder), name(name)
{
    check_final_name();
    // A name the rename could never take is refused before anything is written.
    if (!is_plain_name(name)) {
        errno = EINVAL;
        write_failed(folder.path_of(name));
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_name(name, random_part());
        // DELETE: the temporary is renamed into place, or removed, by this very handle.
        file = nt_tree::open_in(native(folder.handle()), temporary,
                                FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, FILE_CREATE,
                                nt_tree::open_file_options);
        if (file == INVALID_HANDLE_VALUE && errno != EEXIST) write_failed(folder.path_of(name));
    }
    if (file == INVALID_HANDLE_VALUE) write_failed(folder.path_of(name));
    // Marks the temporary as alive for remove_stale in another process.
    lock_alive_byte(file);
    fd = platform::descriptor_of(file);
    if (fd < 0) write_failed(folder.path_of(name));
}

OutputFile::~OutputFile()
{
    if (fd < 0) return;
    // Removed by its handle: whatever stands under the name by now is left alone.
    nt_tree::remove_open(native(fd));
    ::_close(fd);
}

void OutputFile::check_temporary() const
{
    // Renaming a name that no longer holds our file would publish whatever stands there now.
    const SafeDir::Kind kind = folder.kind(temporary);
    if (kind != SafeDir::Kind::file) SafeDir::refuse(kind, folder.path_of(temporary));
    nt_tree::Identity ours, named;
    const HANDLE there = nt_tree::open_in(native(folder.handle()), temporary, 0, FILE_OPEN,
                                          nt_tree::open_file_options);
    const bool same = there != INVALID_HANDLE_VALUE && nt_tree::identity_of(native(fd), &ours) &&
                      nt_tree::identity_of(there, &named) && ours == named;
    if (there != INVALID_HANDLE_VALUE) CloseHandle(there);
    if (!same)
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("“%1”在写入时被换成了别的文件，为安全起见不使用。")
                                .arg(QDir::toNativeSeparators(folder.path_of(temporary))));
}

void OutputFile::write(const char *data, qint64 bytes)
{
    // At its offset, never at the handle's position: the media helper reads the file through
    // a copy of this handle, which shares that position, while the join writes.
    RoomClock room;
    while (bytes > 0) {
        const qint64 n = platform::write_at(fd, data, bytes, size);
        // A full disk may hold the write here; it goes on with the bytes not yet written.
        if (n < 0 && room.held(errno, bytes)) continue;
        if (n <= 0) write_failed(final_path());
        data += n;
        bytes -= n;
        wrote(n);
    }
}

bool OutputFile::copy_from(int)
{
    // No copy between files inside the system here: the caller reads and writes.
    return false;
}

void OutputFile::wrote(qint64 bytes)
{
    // Nothing starts the writing early here; commit's flush does it all.
    size += bytes;
}

void OutputFile::commit()
{
    if (!platform::flush_to_disk(fd)) write_failed(final_path());
    // Checked again: the names may have changed while the lesson was fetched.
    check_final_name();
    check_temporary();
    if (!nt_tree::rename_open(native(fd), native(folder.handle()), name))
        write_failed(final_path());
    ::_close(fd);
    fd = -1;
}

void OutputFile::remove_stale(const SafeDir &folder)
{
    const HANDLE dir = native(folder.handle());
    folder.each_entry([dir](const QString &entry) {
        if (!is_temporary_name(entry)) return true;
        const HANDLE file = nt_tree::open_in(dir, entry, FILE_GENERIC_READ | DELETE, FILE_OPEN,
                                             nt_tree::open_file_options);
        if (file == INVALID_HANDLE_VALUE) return true;
        // A join that is still running holds its byte.
        if (nt_tree::kind_of(file) == SafeDir::Kind::file && lock_alive_byte(file))
            nt_tree::remove_open(file);
        CloseHandle(file);
        return true;
    });
}
