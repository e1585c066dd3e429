#include <mutex>

#include "sockets.h"

namespace {

static_assert(sizeof(SocketFd) == sizeof(SOCKET) && no_socket == INVALID_SOCKET,
              "SocketFd must be Winsock's SOCKET");

void start_winsock()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

int local_port(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
    return -1;
}

bool set_nonblocking(SOCKET s, bool on)
{
    u_long mode = on ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}

}  // namespace

namespace sockets {

SocketFd tcp(bool nonblocking)
{
    start_winsock();
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET && nonblocking && !set_nonblocking(s, true)) {
        closesocket(s);
        return no_socket;
    }
    return s;
}

SocketFd accept_from(SocketFd listener)
{
    const SOCKET s = accept(SOCKET(listener), nullptr, nullptr);
    // An accepted socket takes its listener's non-blocking mode; these servers block.
    if (s != INVALID_SOCKET) {
        set_nonblocking(s, false);
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    return s;
}

void close(SocketFd fd) { closesocket(SOCKET(fd)); }

void reset(SocketFd fd)
{
    const linger hard{1, 0};
    setsockopt(SOCKET(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard),
               sizeof hard);
    closesocket(SOCKET(fd));
}

int wait(SocketFd fd, short events, int ms)
{
    WSAPOLLFD p{SOCKET(fd), events, 0};
    return WSAPoll(&p, 1, ms);
}

// Winsock has no per-call MSG_DONTWAIT: the socket is non-blocking for that one send.
// No signal is ever raised for a closed peer.
long send(SocketFd fd, const char *data, size_t size, bool now)
{
    const int n = int(size > 0x7fffffff ? 0x7fffffff : size);
    if (!now) return ::send(SOCKET(fd), data, n, 0);
    if (!set_nonblocking(SOCKET(fd), true)) return -1;
    const int sent = ::send(SOCKET(fd), data, n, 0);
    const int error = WSAGetLastError();
    set_nonblocking(SOCKET(fd), false);
    WSASetLastError(error);
    return sent;
}

long recv(SocketFd fd, char *data, size_t size)
{
    return ::recv(SOCKET(fd), data, int(size > 0x7fffffff ? 0x7fffffff : size), 0);
}

bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }

// Windows lets a port in TIME_WAIT be bound again without SO_REUSEADDR, which there would
// also take a port someone still listens on.
bool reuse_port(SocketFd) { return true; }

// Windows keeps no list of a process's sockets, but hands out handle values low first,
// in steps of four: every value is tried up to a long run of values that are no handle.
void shut_accepted(int port)
{
    int unused = 0;
    for (std::uintptr_t h = 4; unused < 1024; h += 4) {
        DWORD flags = 0;
        if (!GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) {
            ++unused;
            continue;
        }
        unused = 0;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        int local_len = sizeof local;
        int peer_len = sizeof peer;
        if (getsockname(SOCKET(h), reinterpret_cast<sockaddr *>(&local), &local_len) != 0 ||
            local_port(local) != port ||
            getpeername(SOCKET(h), reinterpret_cast<sockaddr *>(&peer), &peer_len) != 0)
            continue;  // no socket, not ours, or the listening socket
        shutdown(SOCKET(h), SD_BOTH);
    }
}

}  // namespace sockets
