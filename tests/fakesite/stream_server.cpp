#include "stream_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

void hard_close(int fd)
{
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

}  // namespace

struct StreamServer::Impl {
    Options options;
    int listen_fd = -1;
    int port = 0;
    std::thread acceptor;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping{false};
    std::atomic<int> requests{0}, resets{0}, dropped{0};
    std::atomic<int> accepted{0};
    mutable std::mutex mutex;
    QMap<QString, QByteArray> files;

    // Reads one request head; returns its path, or empty at the peer's close or a stop.
    QString read_request(int fd, QByteArray &pending)
    {
        char buffer[4096];
        while (!pending.contains("\r\n\r\n")) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, 50);
            if (stopping) return QString();
            if (ready <= 0) continue;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return QString();
            pending.append(buffer, int(n));
        }
        const int end = pending.indexOf("\r\n\r\n");
        const QByteArray head = pending.left(end);
        pending.remove(0, end + 4);
        const QList<QByteArray> words = head.split('\n').value(0).split(' ');
        return QString::fromLatin1(words.value(1));
    }

    // Sends all bytes, or gives up when a send stays blocked past the idle limit.
    bool send_all(int fd, const char *data, size_t size)
    {
        while (size > 0) {
            const int limit = options.drop_idle_reader_ms > 0 ? options.drop_idle_reader_ms : 30000;
            int waited = 0;
            pollfd p{fd, POLLOUT, 0};
            while (!stopping && waited < limit && poll(&p, 1, 20) == 0) waited += 20;
            if (stopping) return false;
            if (waited >= limit) {
                ++dropped;
                return false;
            }
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    void serve(int fd)
    {
        QByteArray pending;
        for (;;) {
            const QString path = read_request(fd, pending);
            if (path.isEmpty()) break;
            if (options.reply_delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(options.reply_delay_ms));
            QByteArray body;
            bool found = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                found = files.contains(path);
                body = files.value(path);
            }
            const QByteArray head = (found ? QByteArray("HTTP/1.1 200 OK\r\n")
                                           : QByteArray("HTTP/1.1 404 Not Found\r\n")) +
                                    "Content-Length: " + QByteArray::number(body.size()) +
                                    "\r\nContent-Type: video/mp2t\r\n\r\n";
            ++requests;
            if (!send_all(fd, head.constData(), size_t(head.size()))) break;
            bool whole = true;
            for (int at = 0; at < body.size() && whole; at += options.chunk_bytes) {
                const int n = qMin(options.chunk_bytes, body.size() - at);
                whole = send_all(fd, body.constData() + at, size_t(n));
                if (whole && options.chunk_pause_ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(options.chunk_pause_ms));
            }
            if (!whole) break;
        }
        close(fd);
    }

    void accept_loop()
    {
        while (!stopping) {
            pollfd p{listen_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (options.one_connection && accepted++ > 0) {
                ++resets;
                hard_close(fd);
                continue;
            }
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }
};

StreamServer::StreamServer() : d(new Impl) {}

StreamServer::~StreamServer() { stop(); }

bool StreamServer::start(const Options &options)
{
    stop();
    d->options = options;
    d->stopping = false;
    d->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (d->listen_fd < 0 || bind(d->listen_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        getsockname(d->listen_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        listen(d->listen_fd, 16) != 0) {
        stop();
        return false;
    }
    d->port = ntohs(addr.sin_port);
    d->acceptor = std::thread([this] { d->accept_loop(); });
    return true;
}

void StreamServer::stop()
{
    d->stopping = true;
    if (d->acceptor.joinable()) d->acceptor.join();
    for (std::thread &t : d->workers)
        if (t.joinable()) t.join();
    d->workers.clear();
    if (d->listen_fd >= 0) close(d->listen_fd);
    d->listen_fd = -1;
}

QString StreamServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(d->port) + path;
}

void StreamServer::set_file(const QString &path, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->files.insert(path, bytes);
}

int StreamServer::requests() const { return d->requests; }
int StreamServer::resets() const { return d->resets; }
int StreamServer::dropped_readers() const { return d->dropped; }
