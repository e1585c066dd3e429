#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QUrl>
#include <cerrno>

#include "app/demo_launcher.h"
#include "app/demo_probe.h"

using namespace demo_probe;

namespace {

// A socket connected to the address, -1 when nothing accepts there, -2 when the address is
// no loopback IPv4 address (the demo site never listens anywhere else).
int connect_to(const QString &address)
{
    const QUrl url(address);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(quint16(url.port(80)));
    if (inet_pton(AF_INET, url.host().toLatin1().constData(), &peer.sin_addr) != 1) return -2;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -2;
    bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = poll(&p, 1, connect_wait_ms) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (connected) return fd;
    ::close(fd);
    return -1;
}

// The whole reply to a GET of the marker, as far as it came within the wait.
QByteArray ask_marker(int fd, const QString &address)
{
    const QByteArray request = marker_request(address);
    QDeadlineTimer deadline(marker_wait_ms);
    qsizetype sent = 0;
    while (sent < request.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, int(deadline.remainingTime())) != 1) return QByteArray();
        const ssize_t n =
            ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return QByteArray();
        if (n > 0) sent += n;
    }
    QByteArray reply;
    char buffer[1024];
    while (reply.size() < most_reply_bytes && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(deadline.remainingTime())) != 1) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        reply.append(buffer, int(n));
    }
    return reply;
}

}  // namespace

bool DemoLauncher::answering() const
{
    const int fd = connect_to(site_address);
    if (fd >= 0) ::close(fd);
    return fd != -1;
}

DemoLauncher::Found DemoLauncher::look() const
{
    const int fd = connect_to(site_address);
    if (fd == -1) return Found::nothing;
    if (fd == -2) return Found::other_program;
    const bool marker = is_marker_reply(ask_marker(fd, site_address));
    ::close(fd);
    return marker ? Found::demo_site : Found::other_program;
}
