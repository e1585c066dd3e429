#include "net/segment_session.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <map>

#include "net/curl_loop.h"
#include "net/pool.h"
#include "net/transfer.h"

namespace net {

namespace {

constexpr int pump_interval_ms = 20;

Result refuse(const QString &reason)
{
    Result r;
    r.reason = reason;
    return r;
}

// Taken at once after emptying the file failed, so errno still says why.
Result refuse_write()
{
    Result r = refuse(QStringLiteral("cannot write the file"));
    r.os_error = errno;
    return r;
}

// Null when the address is no http(s) address.
std::unique_ptr<Job> make_job(Kind kind, const Request &request)
{
    if (!is_http_url(request.url)) return nullptr;
    auto job = std::make_unique<Job>(kind, QUrl(request.url).toEncoded());
    if (request.ranged()) job->set_range(request.range_offset, request.range_length);
    if (request.one_connection) job->keep_to_one_connection();
    if (request.hold_on_full_disk) job->hold_writes_on_full_disk();
    if (!request.headers.isEmpty()) job->set_headers(request.headers);
    if (request.any_status) job->accept_any_status();
    return job;
}

}  // namespace

struct SegmentSession::Impl {
    // The shared connections; gone only with the application object.
    QPointer<CurlLoop> loop = &pool();
    QObject guard;  // ends the sweeps still waiting when the session goes
    std::map<int, std::unique_ptr<Job>> jobs;
    // Ended jobs are freed later: a report in progress may still hold them.
    std::vector<std::unique_ptr<Job>> ended;
    bool sweep_due = false;
    int next_id = 1;
    std::function<void(int)> short_of_room;
    long connections = 0;
    qint64 retired_bytes = 0;

    void retire(int id)
    {
        auto it = jobs.find(id);
        if (it == jobs.end()) return;
        connections += it->second->connects;
        retired_bytes += it->second->body_bytes_received();
        ended.push_back(std::move(it->second));
        jobs.erase(it);
        if (!sweep_due) QTimer::singleShot(0, &guard, [this] { sweep(); });
        sweep_due = true;
    }
    void sweep()
    {
        // A report under way may still come to one of them.
        if (loop && loop->reporting()) {
            QTimer::singleShot(pump_interval_ms, &guard, [this] { sweep(); });
            return;
        }
        sweep_due = false;
        ended.clear();
    }

    int add(std::unique_ptr<Job> job, Result &refused)
    {
        const int id = next_id++;
        Job *raw = job.get();
        jobs.emplace(id, std::move(job));
        if (!loop || !loop->start(raw)) {
            refused = refuse(loop ? loop->cannot_start(*raw)
                                  : QStringLiteral("transfer could not start"));
            jobs.erase(id);
            return 0;
        }
        return id;
    }

    int start(std::unique_ptr<Job> job, Done done, std::function<void(bool http2)> answered,
              Result &refused)
    {
        const int id = next_id;
        job->on_done = [this, id, done](Job &j) {
            const Result r = j.result;
            retire(id);
            if (done) done(r);
        };
        if (answered) job->on_response = [answered](Job &j) { answered(j.result.http2); };
        job->on_short_of_room = [this, id](Job &) {
            if (short_of_room) short_of_room(id);
        };
        return add(std::move(job), refused);
    }

    Result wait(std::unique_ptr<Job> job, const Pump &pump)
    {
        QEventLoop local;
        Result result;
        bool over = false;
        job->on_done = [&](Job &j) {
            result = j.result;
            over = true;
            local.quit();
        };
        Result refused;
        const int id = add(std::move(job), refused);
        if (id == 0) return refused;
        QTimer pumper;
        if (pump) {
            QObject::connect(&pumper, &QTimer::timeout, [&] {
                if (over || pump()) return;
                auto it = jobs.find(id);
                if (it != jobs.end())
                    loop->stop(it->second.get(), Outcome::aborted, QStringLiteral("aborted"));
            });
            pumper.start(pump_interval_ms);
        }
        if (!over) local.exec();
        retire(id);
        return result;
    }
};

SegmentSession::SegmentSession()
{
    global_init();
    d.reset(new Impl);
}

SegmentSession::~SegmentSession()
{
    for (auto &entry : d->jobs) {
        entry.second->on_done = nullptr;
        if (d->loop) d->loop->drop(entry.second.get());
    }
}

Result SegmentSession::fetch_to_file(const Request &request, int fd, const Pump &pump)
{
    auto job = make_job(Kind::segment, request);
    if (!job) return refuse_address(request.url);
    if (!job->to_file(fd)) return refuse_write();
    return d->wait(std::move(job), pump);
}

Result SegmentSession::fetch(const Request &request, const Pump &pump)
{
    auto job = make_job(Kind::page, request);
    if (!job) return refuse_address(request.url);
    job->to_buffer(limits().max_page_bytes);
    return d->wait(std::move(job), pump);
}

int SegmentSession::start_to_file(const Request &request, int fd, Done done,
                                  std::function<void(bool http2)> answered, Result &refused)
{
    auto job = make_job(Kind::segment, request);
    if (!job) {
        refused = refuse_address(request.url);
        return 0;
    }
    if (!job->to_file(fd)) {
        refused = refuse_write();
        return 0;
    }
    return d->start(std::move(job), std::move(done), std::move(answered), refused);
}

int SegmentSession::start_fetch(const Request &request, Done done,
                                std::function<void(bool http2)> answered, Result &refused)
{
    auto job = make_job(Kind::page, request);
    if (!job) {
        refused = refuse_address(request.url);
        return 0;
    }
    job->to_buffer(limits().max_page_bytes);
    return d->start(std::move(job), std::move(done), std::move(answered), refused);
}

int SegmentSession::start_segment_fetch(const Request &request, qint64 cap, Done done,
                                        Result &refused)
{
    auto job = make_job(Kind::segment, request);
    if (!job) {
        refused = refuse_address(request.url);
        return 0;
    }
    job->to_buffer(cap);
    return d->start(std::move(job), std::move(done), {}, refused);
}

void SegmentSession::cancel(int id)
{
    auto it = d->jobs.find(id);
    if (it == d->jobs.end()) return;
    it->second->on_done = nullptr;
    it->second->on_response = nullptr;
    if (d->loop) d->loop->drop(it->second.get());
    d->retire(id);
}

void SegmentSession::on_short_of_room(std::function<void(int id)> paused)
{
    d->short_of_room = std::move(paused);
}

bool SegmentSession::resume_writing(int id)
{
    const auto it = d->jobs.find(id);
    return it != d->jobs.end() && !it->second->finished && it->second->resume_writing();
}

void SegmentSession::abort_all()
{
    std::vector<Job *> running;
    for (auto &entry : d->jobs)
        if (!entry.second->finished) running.push_back(entry.second.get());
    for (Job *job : running)
        if (d->loop) d->loop->stop(job, Outcome::aborted, QStringLiteral("aborted"));
}

long SegmentSession::connections_opened() const
{
    long n = d->connections;
    for (const auto &entry : d->jobs) n += entry.second->connects;
    return n;
}

qint64 SegmentSession::body_bytes_received() const
{
    qint64 n = d->retired_bytes;
    for (const auto &entry : d->jobs) n += entry.second->body_bytes_received();
    return n;
}

}  // namespace net
