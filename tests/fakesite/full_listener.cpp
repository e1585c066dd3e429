#include "full_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FullListener::FullListener(int wanted)
{
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(wanted));
    socklen_t len = sizeof addr;
    const int reuse = 1;
    // As the site's own listener binds, so that a port it has just left can be taken.
    if (listen_fd < 0 ||
        setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        setsockopt(listen_fd, SOL_SOCKET, SO_REUSEPORT, &reuse, sizeof reuse) != 0 ||
        bind(listen_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        listen(listen_fd, 0) != 0)
        return;
    // Never accepted: connections pile up until the kernel drops further handshakes.
    for (int i = 0; i < 16; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        fillers.push_back(fd);
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 200) == 0) {
            port = ntohs(addr.sin_port);  // this one hangs: the queue is full
            return;
        }
    }
}

FullListener::~FullListener()
{
    for (int fd : fillers) close(fd);
    if (listen_fd >= 0) close(listen_fd);
}

QString FullListener::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port) + path;
}
