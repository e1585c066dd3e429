#include "raw_server.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "sockets.h"

namespace {

// Binds a TCP socket to 127.0.0.1 on an ephemeral port; returns it, or no_socket.
SocketFd bind_loopback(int &port)
{
    const SocketFd fd = sockets::tcp();
    if (fd == no_socket) return no_socket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        sockets::close(fd);
        return no_socket;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Reads until the end of the request head, the peer's close, or a second of silence.
void read_request(SocketFd fd)
{
    QByteArray seen;
    char buffer[4096];
    while (!seen.contains("\r\n\r\n")) {
        if (sockets::wait(fd, POLLIN, 1000) <= 0) return;
        const long n = sockets::recv(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        seen.append(buffer, int(n));
    }
}

}  // namespace

struct RawServer::Impl {
    SocketFd listen_fd = no_socket;
    int port = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> requests{0};
    mutable std::mutex mutex;
    QByteArray preamble;

    void serve()
    {
        while (!stopping) {
            if (sockets::wait(listen_fd, POLLIN, 20) <= 0) continue;
            const SocketFd fd = sockets::accept_from(listen_fd);
            if (fd == no_socket) continue;
            read_request(fd);
            ++requests;
            QByteArray bytes;
            {
                std::lock_guard<std::mutex> lock(mutex);
                bytes = preamble;
            }
            if (!bytes.isEmpty()) sockets::send(fd, bytes.constData(), size_t(bytes.size()));
            sockets::reset(fd);
        }
    }
};

RawServer::RawServer() : d(new Impl) {}

RawServer::~RawServer() { stop(); }

bool RawServer::start()
{
    stop();
    d->listen_fd = bind_loopback(d->port);
    if (d->listen_fd == no_socket || listen(d->listen_fd, 16) != 0) {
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
    if (d->listen_fd != no_socket) sockets::close(d->listen_fd);
    d->listen_fd = no_socket;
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
    const SocketFd fd = bind_loopback(port);
    if (fd == no_socket) return -1;
    sockets::close(fd);
    return port;
}
