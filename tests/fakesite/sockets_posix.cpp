#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sockets.h"

namespace {

int local_port(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
    return -1;
}

}  // namespace

namespace sockets {

SocketFd tcp(bool nonblocking)
{
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
}

SocketFd accept_from(SocketFd listener)
{
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void close(SocketFd fd) { ::close(fd); }

void reset(SocketFd fd)
{
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

int wait(SocketFd fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, ms);
}

long send(SocketFd fd, const char *data, size_t size, bool now)
{
    return long(::send(fd, data, size, MSG_NOSIGNAL | (now ? MSG_DONTWAIT : 0)));
}

long recv(SocketFd fd, char *data, size_t size) { return long(::recv(fd, data, size, 0)); }

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

bool reuse_port(SocketFd fd)
{
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

// The process's descriptors are listed in /proc; the listening socket has no peer.
void shut_accepted(int port)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t local_len = sizeof local;
        socklen_t peer_len = sizeof peer;
        if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &local_len) != 0 ||
            local_port(local) != port ||
            getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peer_len) != 0)
            continue;  // not ours, or the listening socket
        shutdown(int(fd), SHUT_RDWR);
    }
    closedir(dir);
}

}  // namespace sockets
