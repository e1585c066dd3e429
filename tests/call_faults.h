#pragma once

// Faults of the system calls the download tree makes, for the descriptors of one kind of
// file: the program's own calls go through these definitions (the test executable's win
// over the C library's), which pass every other call on. Include in one file per program.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace call_faults {

struct Plan {
    // Descriptors whose file's path contains this; empty: nothing is touched.
    char pattern[64] = {};
    int fsync_errno = 0;          // > 0: fsync fails so
    long copy_most = 0;           // > 0: copy_file_range copies at most this per call
    std::atomic<long> copies{0};  // copy_file_range calls seen on matching descriptors
};

inline Plan &plan()
{
    static Plan p;
    return p;
}

inline bool matches(int fd)
{
    const Plan &p = plan();
    if (p.pattern[0] == '\0' || fd < 0) return false;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strstr(target, p.pattern) != nullptr;
}

// Arms faults for files whose path contains pattern; disarmed when it goes.
class Armed {
public:
    explicit Armed(const char *pattern)
    {
        std::snprintf(plan().pattern, sizeof plan().pattern, "%s", pattern);
    }
    ~Armed()
    {
        plan().pattern[0] = '\0';
        plan().fsync_errno = 0;
        plan().copy_most = 0;
        plan().copies = 0;
    }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
    Armed &fail_fsync(int err)
    {
        plan().fsync_errno = err;
        return *this;
    }
    Armed &copy_at_most(long bytes)
    {
        plan().copy_most = bytes;
        return *this;
    }
    long copies() const { return plan().copies; }
};

}  // namespace call_faults

extern "C" {

int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    if (call_faults::plan().fsync_errno > 0 && call_faults::matches(fd)) {
        errno = call_faults::plan().fsync_errno;
        return -1;
    }
    return real(fd);
}

ssize_t copy_file_range(int in, loff_t *in_off, int out, loff_t *out_off, size_t len,
                        unsigned int flags)
{
    using Call = ssize_t (*)(int, loff_t *, int, loff_t *, size_t, unsigned int);
    static const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "copy_file_range"));
    if (call_faults::plan().copy_most > 0 && call_faults::matches(out)) {
        ++call_faults::plan().copies;
        if (len > size_t(call_faults::plan().copy_most))
            len = size_t(call_faults::plan().copy_most);
    }
    return real(in, in_off, out, out_off, len, flags);
}
}
