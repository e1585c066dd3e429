#include "full_listener.h"

#include "sockets.h"

FullListener::FullListener(int wanted)
{
    listen_fd = sockets::tcp();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(wanted));
    socklen_t len = sizeof addr;
    // As the site's own listener binds, so that a port it has just left can be taken.
    if (listen_fd == no_socket || !sockets::reuse_port(listen_fd) ||
        bind(listen_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        listen(listen_fd, 0) != 0)
        return;
    // Never accepted: connections pile up until the kernel drops further handshakes.
    for (int i = 0; i < 16; ++i) {
        const SocketFd fd = sockets::tcp(true);
        if (fd == no_socket) return;
        fillers.push_back(fd);
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        if (sockets::wait(fd, POLLOUT, 200) == 0) {
            port = ntohs(addr.sin_port);  // this one hangs: the queue is full
            return;
        }
    }
}

FullListener::~FullListener()
{
    for (SocketFd fd : fillers) sockets::close(fd);
    if (listen_fd != no_socket) sockets::close(listen_fd);
}

QString FullListener::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port) + path;
}
