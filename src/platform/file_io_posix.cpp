#include "platform/file_io.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

qint64 read_at(int fd, void *data, qint64 size, qint64 offset)
{
    return ::pread(fd, data, size_t(size), off_t(offset));
}

qint64 write_at(int fd, const void *data, qint64 size, qint64 offset)
{
    return ::pwrite(fd, data, size_t(size), off_t(offset));
}

qint64 file_size(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

bool set_size(int fd, qint64 size) { return ::ftruncate(fd, off_t(size)) == 0; }

bool flush_to_disk(int fd) { return ::fsync(fd) == 0; }

bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

int scratch_file(const char *name) { return memfd_create(name, MFD_CLOEXEC); }

}  // namespace platform
