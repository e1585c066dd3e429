#include "fake_site.h"

#include <httplib.h>

#include <QSet>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "sockets.h"

namespace {

// Stalled handlers each hold a worker, and so does every kept-alive connection.
constexpr size_t worker_count = 32;
constexpr size_t chunk_size = 16 * 1024;

}  // namespace

struct FakeSite::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    QString host;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    qint64 rate_limit = 0;
    QMap<QString, Reply> routes;
    QSet<QString> released;  // held paths that may be answered
    QMap<QString, int> hit_count;
    QMap<QString, QMap<QByteArray, QByteArray>> headers;
    QMap<QString, QList<QByteArray>> ranges;
    std::set<std::pair<std::string, int>> peers;
    int active = 0;
    int peak = 0;

    // Waits ms or until stop(); false when the site is stopping.
    bool pause(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
        return !stopping;
    }

    // Waits until the held path is released; false when the site is stopping.
    bool hold(const QString &path)
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stopping || released.contains(path); });
        return !stopping;
    }

    void handle(const httplib::Request &req, httplib::Response &res);
    void stream(const Reply &reply, httplib::Response &res);
    void paced(const Reply &reply, qint64 bytes_per_second, httplib::Response &res);
    static void send_chunked(const Reply &reply, httplib::Response &res);
};

void FakeSite::Impl::handle(const httplib::Request &req, httplib::Response &res)
{
    const QString key = QString::fromStdString(req.path);
    struct Active {
        Impl *d;
        Active(Impl *d) : d(d)
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            d->peak = std::max(d->peak, ++d->active);
        }
        ~Active()
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            --d->active;
        }
    } active(this);
    Reply reply;
    bool found = false;
    int hit = 0;
    qint64 rate = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        rate = rate_limit;
        hit = ++hit_count[key];
        QMap<QByteArray, QByteArray> seen;
        for (const auto &h : req.headers)
            seen.insert(QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second));
        headers[key] = seen;
        ranges[key] << seen.value("Range");
        peers.emplace(req.remote_addr, req.remote_port);
        found = routes.contains(key);
        if (found) reply = routes.value(key);
    }

    if (reply.cut_first > 0 && hit > reply.cut_first) reply.cut_at = -1;
    if (reply.status_first > 0 && hit > reply.status_first)
        reply.status = 200;
    else if (reply.status_first > 0)
        reply.body.clear();
    if (!found) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    if ((hit <= reply.stall_first && !pause(reply.stall_ms)) ||
        (reply.delay_ms > 0 && !pause(reply.delay_ms)) || (reply.held && !hold(key))) {
        res.status = 503;
        return;
    }

    res.status = reply.status;
    // httplib cuts the body to a Range itself; the status is ours to set, as a server would.
    if (reply.status == 200 && !req.ranges.empty() && !reply.ignore_range) res.status = 206;
    if (!reply.location.isEmpty()) res.set_header("Location", reply.location.toStdString());
    for (const auto &h : reply.headers)
        res.set_header(h.first.toStdString(), h.second.toStdString());
    if (reply.chunked || reply.ignore_range)
        send_chunked(reply, res);
    else if (reply.stall_mid_body >= 0 || reply.cut_at >= 0 || reply.drip_ms > 0)
        stream(reply, res);
    else if (rate > 0 && reply.body.size() > qint64(chunk_size))
        paced(reply, rate, res);
    else if (!reply.body.isEmpty() || !reply.content_type.isEmpty())
        res.set_content(reply.body.toStdString(), reply.content_type.toStdString());
}

// Announces the full length, then sends the body as the reply says: slowly, with a pause, or cut.
void FakeSite::Impl::stream(const Reply &reply, httplib::Response &res)
{
    const auto body = std::make_shared<std::string>(reply.body.toStdString());
    const size_t total = body->size();
    const size_t stall_at = reply.stall_mid_body >= 0 ? size_t(reply.stall_mid_body) : total;
    const size_t cut_at = reply.cut_at >= 0 ? std::min(size_t(reply.cut_at), total) : total;
    const int stall_ms = reply.stall_ms;
    const int drip_ms = reply.drip_ms;

    // For a Range, httplib asks for offset..offset+length only; a byte more would run into
    // the next response on a kept-alive connection.
    auto provider = [this, body, total, stall_at, cut_at, stall_ms, drip_ms](
                        size_t offset, size_t length, httplib::DataSink &sink) {
        if (offset >= cut_at && cut_at < total)
            return false;  // closes the connection short of the announced length
        if (offset == stall_at && !pause(stall_ms)) return false;
        if (drip_ms > 0 && offset > 0 && !pause(drip_ms)) return false;
        size_t end = drip_ms > 0 ? offset + 1 : offset + chunk_size;
        if (offset < stall_at) end = std::min(end, stall_at);
        end = std::min({end, cut_at, total, offset + length});
        if (end == offset) return false;
        return sink.write(body->data() + offset, end - offset);
    };
    res.set_content_provider(total, reply.content_type.toStdString(), provider);
}

// Sends the body (or the asked range of it) in chunks, each no sooner than the rate allows.
void FakeSite::Impl::paced(const Reply &reply, qint64 bytes_per_second, httplib::Response &res)
{
    struct Pace {
        std::chrono::steady_clock::time_point started;
        size_t first = 0;
        bool begun = false;
    };
    const auto body = std::make_shared<std::string>(reply.body.toStdString());
    const auto pace = std::make_shared<Pace>();
    auto provider = [this, body, pace, bytes_per_second](size_t offset, size_t length,
                                                         httplib::DataSink &sink) {
        const auto now = std::chrono::steady_clock::now();
        if (!pace->begun) *pace = {now, offset, true};
        // Never past what was asked: the rest belongs to no response.
        const size_t end = std::min({body->size(), offset + chunk_size, offset + length});
        // A chunk leaves when the rate has room for its last byte.
        const auto due = pace->started + std::chrono::milliseconds(qint64(end - pace->first) *
                                                                   1000 / bytes_per_second);
        if (due > now &&
            !pause(int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count())))
            return false;
        return sink.write(body->data() + offset, end - offset);
    };
    res.set_content_provider(body->size(), reply.content_type.toStdString(), provider);
}

void FakeSite::Impl::send_chunked(const Reply &reply, httplib::Response &res)
{
    const auto body = std::make_shared<std::string>(reply.body.toStdString());
    auto provider = [body](size_t offset, httplib::DataSink &sink) {
        if (offset >= body->size()) {
            sink.done();
            return true;
        }
        const size_t n = std::min(chunk_size, body->size() - offset);
        return sink.write(body->data() + offset, n);
    };
    res.set_chunked_content_provider(reply.content_type.toStdString(), provider);
}

FakeSite::FakeSite() : d(new Impl) {}

FakeSite::~FakeSite() { stop(); }

bool FakeSite::start(int port, const QString &host)
{
    stop();
    reset_counters();
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = false;
    }
    d->server = std::make_unique<httplib::Server>();
    httplib::Server &svr = *d->server;
    svr.new_task_queue = [] { return new httplib::ThreadPool(worker_count); };
    svr.set_tcp_nodelay(true);  // a drip must reach the client byte by byte
    svr.set_keep_alive_max_count(100000);
    svr.set_keep_alive_timeout(10);
    svr.Get(".*",
            [this](const httplib::Request &req, httplib::Response &res) { d->handle(req, res); });

    const std::string h = host.toStdString();
    if (port == 0)
        d->port = svr.bind_to_any_port(h);
    else
        d->port = svr.bind_to_port(h, port) ? port : -1;
    if (d->port <= 0) {
        d->server.reset();
        d->port = 0;
        return false;
    }
    d->host = host;
    d->thread = std::thread([&svr] { svr.listen_after_bind(); });
    // httplib's stop() does nothing before the loop runs, so a quick stop() would hang.
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void FakeSite::stop()
{
    if (!d->server) return;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->server->stop();
    // httplib lets a worker idle on a kept-alive connection until the keep-alive time runs
    // out, and its stop() waits for every worker. Shutting down the server's side of each
    // accepted connection (httplib still closes it) wakes those workers at once.
    sockets::shut_accepted(d->port);
    if (d->thread.joinable()) d->thread.join();
    d->server.reset();
}

int FakeSite::port() const { return d->port; }

QString FakeSite::base_url() const
{
    return QStringLiteral("http://%1:%2").arg(d->host).arg(d->port);
}

QString FakeSite::url(const QString &path) const { return base_url() + path; }

void FakeSite::set(const QString &path, const Reply &reply)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->routes.insert(path, reply);
    d->released.remove(path);
}

void FakeSite::set_page(const QString &path, const QByteArray &html)
{
    Reply r;
    r.body = html;
    set(path, r);
}

void FakeSite::set_file(const QString &path, const QByteArray &bytes, const QByteArray &type)
{
    Reply r;
    r.body = bytes;
    r.content_type = type;
    set(path, r);
}

void FakeSite::remove(const QString &path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->routes.remove(path);
}

void FakeSite::release(const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->released.insert(path);
    }
    d->wake.notify_all();
}

int FakeSite::hits(const QString &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->hit_count.value(path);
}

QMap<QByteArray, QByteArray> FakeSite::last_headers(const QString &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->headers.value(path);
}

QList<QByteArray> FakeSite::ranges_asked(const QString &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->ranges.value(path);
}

int FakeSite::peak_requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->peak;
}

int FakeSite::connections() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return int(d->peers.size());
}

void FakeSite::set_rate_limit(qint64 bytes_per_second)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->rate_limit = qMax<qint64>(0, bytes_per_second);
}

void FakeSite::reset_counters()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->hit_count.clear();
    d->headers.clear();
    d->ranges.clear();
    d->peers.clear();
    d->peak = d->active;
}
