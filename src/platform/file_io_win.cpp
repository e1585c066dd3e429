#include "platform/file_io.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/errno_win.h"
#include "platform/handle_win.h"

namespace platform {

namespace {

// One call moves at most this much; the callers loop for the rest.
constexpr qint64 call_bytes = 1 << 30;

// A synchronous handle moves its position even on a read or write at an offset: the
// position is put back, so that these calls leave it where POSIX leaves it.
class KeptPosition {
public:
    explicit KeptPosition(HANDLE h) : h(h) { valid = SetFilePointerEx(h, {}, &at, FILE_CURRENT); }
    ~KeptPosition()
    {
        if (valid) SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    }

private:
    HANDLE h;
    LARGE_INTEGER at{};
    BOOL valid = FALSE;
};

OVERLAPPED at_offset(qint64 offset)
{
    OVERLAPPED o{};
    o.Offset = DWORD(quint64(offset) & 0xffffffffu);
    o.OffsetHigh = DWORD(quint64(offset) >> 32);
    return o;
}

}  // namespace

qint64 read_at(int fd, void *data, qint64 size, qint64 offset)
{
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (size < 0 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const KeptPosition kept(h);
    OVERLAPPED o = at_offset(offset);
    DWORD done = 0;
    if (!ReadFile(h, data, DWORD(qMin(size, call_bytes)), &done, &o)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        set_errno_from_last_error();
        return -1;
    }
    return qint64(done);
}

qint64 write_at(int fd, const void *data, qint64 size, qint64 offset)
{
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (size < 0 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const KeptPosition kept(h);
    OVERLAPPED o = at_offset(offset);
    DWORD done = 0;
    if (!WriteFile(h, data, DWORD(qMin(size, call_bytes)), &done, &o)) {
        set_errno_from_last_error();
        return -1;
    }
    return qint64(done);
}

qint64 file_size(int fd)
{
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        set_errno_from_last_error();
        return -1;
    }
    return qint64(size.QuadPart);
}

bool set_size(int fd, qint64 size)
{
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

bool flush_to_disk(int fd)
{
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (!FlushFileBuffers(h)) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

bool is_disk_full(int error)
{
    // A full quota arrives as ENOSPC too: there is no EDQUOT here.
    return error == ENOSPC;
}

int scratch_file(const char *)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || !GetTempFileNameW(folder, L"kvn", 0, path)) {
        set_errno_from_last_error();
        return -1;
    }
    // Gone when its last handle closes, and kept in memory while the cache allows.
    const HANDLE h =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        DeleteFileW(path);
        return -1;
    }
    return descriptor_of(h);
}

}  // namespace platform
