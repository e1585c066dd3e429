#include "stream_server.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sockets.h"

struct StreamServer::Impl {
    using Clock = std::chrono::steady_clock;
    struct Scripted {
        Fault fault = Fault::none;
        int times = 0;
        bool reused_only = false;
        int delay_ms = 0;
    };

    Options options;
    SocketFd listen_fd = no_socket;
    int port = 0;
    std::thread acceptor;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping{false};
    std::atomic<int> requests{0}, resets{0}, dropped{0}, busy{0}, faults{0};
    std::atomic<int> accepted{0}, open{0}, answering{0}, peak{0}, peak_open{0};
    mutable std::mutex mutex;
    QMap<QString, QByteArray> files;
    QMap<QString, Scripted> scripted;
    QMap<QString, int> hits;
    Clock::time_point first_busy;
    QString first_busy_path;
    int gap_after_busy_ms = -1;
    std::atomic<qint64> dark_until_ms{0};  // since the clock's epoch

    // Waits while the line is dark; false at a stop.
    bool wait_for_light()
    {
        for (;;) {
            if (stopping) return false;
            const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   Clock::now().time_since_epoch())
                                   .count();
            if (now >= dark_until_ms) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Reads one request head; returns its path, or empty at the peer's close or a stop.
    QString read_request(SocketFd fd, QByteArray &pending)
    {
        char buffer[4096];
        while (!pending.contains("\r\n\r\n")) {
            const int ready = sockets::wait(fd, POLLIN, 50);
            if (stopping) return QString();
            if (ready <= 0) continue;
            const long n = sockets::recv(fd, buffer, sizeof buffer);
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
    bool send_all(SocketFd fd, const char *data, size_t size)
    {
        while (size > 0) {
            if (!wait_for_light()) return false;
            const int limit = options.drop_idle_reader_ms > 0 ? options.drop_idle_reader_ms : 30000;
            int waited = 0;
            while (!stopping && waited < limit && sockets::wait(fd, POLLOUT, 20) == 0) waited += 20;
            if (stopping) return false;
            if (waited >= limit) {
                ++dropped;
                return false;
            }
            const long n = sockets::send(fd, data, size, true);
            if (n < 0 && sockets::would_block()) continue;
            if (n <= 0) return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }
    bool send_all(SocketFd fd, const QByteArray &bytes)
    {
        return send_all(fd, bytes.constData(), size_t(bytes.size()));
    }

    // Counts the request and takes the fault it is due, if any, and its delay.
    Fault take_fault(const QString &path, bool reused, int &delay_ms)
    {
        std::lock_guard<std::mutex> lock(mutex);
        hits[path] += 1;
        if (gap_after_busy_ms < 0 && busy > 0 && path == first_busy_path)
            gap_after_busy_ms =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first_busy)
                        .count());
        auto it = scripted.find(path);
        if (it == scripted.end() || it->times == 0 || (it->reused_only && !reused))
            return Fault::none;
        --it->times;
        delay_ms = it->delay_ms;
        return it->fault;
    }

    QByteArray busy_reply(const QString &path)
    {
        QByteArray head = options.busy_status == 429
                              ? QByteArray("HTTP/1.1 429 Too Many Requests\r\n")
                              : QByteArray("HTTP/1.1 503 Service Unavailable\r\n");
        head += "Content-Length: 4\r\n";
        if (options.retry_after_seconds >= 0)
            head += "Retry-After: " + QByteArray::number(options.retry_after_seconds) + "\r\n";
        std::lock_guard<std::mutex> lock(mutex);
        if (busy++ == 0) {
            first_busy = Clock::now();
            first_busy_path = path;
        }
        return head + "\r\nbusy";
    }

    // Answers one request; false when the connection is to end (closed, when reset is set).
    // done runs before the reply's last bytes go out, as a server counts a request finished
    // once it has handed them over, before the reader can have them.
    bool answer(SocketFd fd, const QString &path, Fault fault, bool &reset,
                const std::function<void()> &done)
    {
        if (fault == Fault::close_before_headers) return false;
        if (fault == Fault::busy) return send_all(fd, busy_reply(path));
        if (fault == Fault::reset_at_once) {
            sockets::reset(fd);
            reset = true;
            return false;
        }
        if (fault == Fault::garbage) {
            send_all(fd, QByteArray("\x47\x40\x11\x10 leftover bytes, no status line\r\n\r\n"));
            return false;
        }
        QByteArray body;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            found = files.contains(path);
            body = files.value(path);
        }
        QByteArray head =
            found ? QByteArray("HTTP/1.1 200 OK\r\n") : QByteArray("HTTP/1.1 404 Not Found\r\n");
        head += "Content-Length: " + QByteArray::number(body.size()) +
                "\r\nContent-Type: video/mp2t\r\n";
        if (options.close_after_reply) head += "Connection: close\r\n";
        head += "\r\n";
        ++requests;
        if (body.isEmpty()) done();
        if (!send_all(fd, head)) return false;
        if (fault == Fault::reset_before_body || fault == Fault::reset_mid_body) {
            if (fault == Fault::reset_mid_body) send_all(fd, body.left(body.size() / 2));
            // A reset throws away what the reader has not read yet: let it read first.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sockets::reset(fd);
            reset = true;
            return false;
        }
        for (int at = 0; at < body.size(); at += options.chunk_bytes) {
            const int n = qMin(options.chunk_bytes, body.size() - at);
            if (at + n == body.size()) done();
            if (!send_all(fd, body.constData() + at, size_t(n))) return false;
            if (options.chunk_pause_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(options.chunk_pause_ms));
        }
        return !options.close_after_reply;
    }

    void serve(SocketFd fd, int number)
    {
        QByteArray pending;
        bool reset = false;
        for (int served = 0;; ++served) {
            const QString path = read_request(fd, pending);
            if (path.isEmpty()) break;
            const int now = ++answering;
            bool finished = false;
            const auto done = [&] {
                if (!finished) --answering;
                finished = true;
            };
            for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
            int fault_delay_ms = 0;
            Fault fault = take_fault(path, served > 0, fault_delay_ms);
            if (fault == Fault::none && served == 0 && options.drop_every_nth > 0 &&
                number % options.drop_every_nth == 0)
                fault = Fault::reset_mid_body;
            if (fault != Fault::none) ++faults;
            if (fault_delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(fault_delay_ms));
            bool go_on = true;
            if (options.max_requests > 0 && now > options.max_requests) {
                go_on = send_all(fd, busy_reply(path));
            } else {
                if (options.reply_delay_ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(options.reply_delay_ms));
                go_on = wait_for_light() && answer(fd, path, fault, reset, done);
            }
            done();
            if (!go_on) break;
        }
        if (!reset) sockets::close(fd);
        --open;
    }

    void accept_loop()
    {
        while (!stopping) {
            if (sockets::wait(listen_fd, POLLIN, 20) <= 0) continue;
            if (!wait_for_light()) break;
            const SocketFd fd = sockets::accept_from(listen_fd);
            if (fd == no_socket) continue;
            const int number = ++accepted;
            if (options.max_connections > 0 && open >= options.max_connections) {
                ++resets;
                sockets::reset(fd);
                continue;
            }
            const int now = ++open;
            for (int seen = peak_open; now > seen && !peak_open.compare_exchange_weak(seen, now);) {
            }
            workers.emplace_back([this, fd, number] { serve(fd, number); });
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
    d->accepted = d->open = d->peak_open = 0;
    d->listen_fd = sockets::tcp();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (d->listen_fd == no_socket || bind(d->listen_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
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
    if (d->listen_fd != no_socket) sockets::close(d->listen_fd);
    d->listen_fd = no_socket;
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

void StreamServer::black_out(int ms)
{
    using namespace std::chrono;
    d->dark_until_ms =
        duration_cast<milliseconds>(Impl::Clock::now().time_since_epoch()).count() + ms;
}

void StreamServer::set_fault(const QString &path, Fault fault, int times, bool reused_only,
                             int delay_ms)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripted.insert(path, {fault, times, reused_only, delay_ms});
}

int StreamServer::requests() const { return d->requests; }
int StreamServer::resets() const { return d->resets; }
int StreamServer::busy() const { return d->busy; }
int StreamServer::dropped_readers() const { return d->dropped; }
int StreamServer::faults() const { return d->faults; }
int StreamServer::peak_requests() const { return d->peak; }
int StreamServer::peak_connections() const { return d->peak_open; }

int StreamServer::hits(const QString &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->hits.value(path);
}

int StreamServer::first_gap_after_busy_ms() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->gap_after_busy_ms;
}
