#include "raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Binds a TCP socket to 127.0.0.1 on an ephemeral port; returns the fd, or -1.
int bind_loopback(int &port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Reads until the end of the request head, the peer's close, or a second of silence.
void read_request(int fd)
{
    QByteArray seen;
    char buffer[4096];
    while (!seen.contains("\r\n\r\n")) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) return;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        seen.append(buffer, int(n));
    }
}

void reset(int fd)
{
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

}  // namespace

struct RawServer::Impl {
    int listen_fd = -1;
    int port = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> requests{0};
    mutable std::mutex mutex;
    QByteArray preamble;

    void serve()
    {
        while (!stopping) {
            pollfd p{listen_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            read_request(fd);
            ++requests;
            QByteArray bytes;
            {
                std::lock_guard<std::mutex> lock(mutex);
                bytes = preamble;
            }
            if (!bytes.isEmpty()) send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            reset(fd);
        }
    }
};

RawServer::RawServer() : d(new Impl) {}

RawServer::~RawServer() { stop(); }

bool RawServer::start()
{
    stop();
    d->listen_fd = bind_loopback(d->port);
    if (d->listen_fd < 0 || listen(d->listen_fd, 16) != 0) {
        stop();
        return false;
    }
    d->stopping = false;
    d->thread = std::thread([this] { d->serve(); });
    return true;
}

void RawServer::stop()
{
    d->stopping = true;
    if (d->thread.joinable()) d->thread.join();
    if (d->listen_fd >= 0) close(d->listen_fd);
    d->listen_fd = -1;
}

int RawServer::port() const { return d->port; }

QString RawServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(d->port); }

QString RawServer::url(const QString &path) const { return base_url() + path; }

void RawServer::set_preamble(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->preamble = bytes;
}

int RawServer::requests() const { return d->requests; }

int RawServer::closed_port()
{
    int port = 0;
    const int fd = bind_loopback(port);
    if (fd < 0) return -1;
    close(fd);
    return port;
}
