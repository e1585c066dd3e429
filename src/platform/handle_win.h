#pragma once

#include <io.h>
#include <windows.h>

#include <cerrno>

namespace platform {

// The Win32 handle under a C runtime descriptor; INVALID_HANDLE_VALUE (errno EBADF) for none.
inline HANDLE handle_of(int fd)
{
    const auto h = HANDLE(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) errno = EBADF;
    return h;
}

// A descriptor that owns h from now on (binary, as every file of this program); on failure
// h is closed and -1 returned.
inline int descriptor_of(HANDLE h, int flags = 0)
{
    const int fd = _open_osfhandle(intptr_t(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

}  // namespace platform
