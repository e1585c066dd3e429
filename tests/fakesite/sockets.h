#pragma once

// The socket calls the bare test servers make that differ between POSIX and Winsock.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>

#include "socket_fd.h"

namespace sockets {

// A TCP socket no program started later inherits; no_socket when none could be made.
SocketFd tcp(bool nonblocking = false);
SocketFd accept_from(SocketFd listener);
void close(SocketFd fd);
// Closes with SO_LINGER {1, 0}: the peer sees a reset, not an orderly end.
void reset(SocketFd fd);
// Waits up to ms for the events (POLLIN, POLLOUT) on one socket: > 0 ready, 0 not yet.
int wait(SocketFd fd, short events, int ms);
// Sends without raising SIGPIPE; with now, never blocks (-1 and would_block() when full).
long send(SocketFd fd, const char *data, size_t size, bool now = false);
long recv(SocketFd fd, char *data, size_t size);
bool would_block();
// Lets a port another socket has just left be bound again.
bool reuse_port(SocketFd fd);
// Shuts down (both ways, without closing) every connection this process accepted on port.
void shut_accepted(int port);

}  // namespace sockets
