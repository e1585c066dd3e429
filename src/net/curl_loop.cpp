#include "net/curl_loop.h"

#include <curl/curl.h>

#include <algorithm>

namespace net {

namespace {

// Idle connections kept for reuse: a few hosts' worth at six each.
constexpr long max_connections = 16;

}  // namespace

CurlLoop::CurlLoop(QObject *parent) : QObject(parent), multi(curl_multi_init())
{
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    connect(&watchdog, &QTimer::timeout, this, &CurlLoop::check_bounds);
    if (!multi) {
        refused = QStringLiteral("no libcurl multi handle");
        return;
    }
    // Without these nothing would ever be watched or timed: no transfer goes.
    require(CURLMOPT_SOCKETFUNCTION, "CURLMOPT_SOCKETFUNCTION", &CurlLoop::on_socket);
    require(CURLMOPT_SOCKETDATA, "CURLMOPT_SOCKETDATA", static_cast<void *>(this));
    require(CURLMOPT_TIMERFUNCTION, "CURLMOPT_TIMERFUNCTION", &CurlLoop::on_timer);
    require(CURLMOPT_TIMERDATA, "CURLMOPT_TIMERDATA", static_cast<void *>(this));
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, max_connections);
}

template <typename T>
void CurlLoop::require(CURLMoption option, const char *name, T value)
{
    if (curl_multi_setopt(multi, option, value) != CURLM_OK && refused.isEmpty())
        refused = QStringLiteral("libcurl refused %1").arg(QLatin1String(name));
}

CurlLoop::~CurlLoop()
{
    for (Job *job : jobs) curl_multi_remove_handle(multi, job->handle());
    jobs.clear();
    if (multi) curl_multi_cleanup(multi);
    // Notifiers go after the sockets they watched are closed by the cleanup.
    watches.clear();
}

void CurlLoop::set_max_host_connections(long n)
{
    // A server that takes only so many connections is never sent more.
    if (multi) require(CURLMOPT_MAX_HOST_CONNECTIONS, "CURLMOPT_MAX_HOST_CONNECTIONS", n);
}

QString CurlLoop::cannot_start(const Job &job) const
{
    const QString why = !valid() ? refused : job.refusal();
    return why.isEmpty() ? QStringLiteral("transfer could not start")
                         : QStringLiteral("transfer could not start: ") + why;
}

int CurlLoop::streams_beside(const Job *job) const
{
    int n = 0;
    for (const Job *other : jobs)
        if (other != job && !other->finished && other->request_sent() &&
            other->origin() == job->origin())
            ++n;
    return n;
}

int CurlLoop::on_socket(CURL *easy, curl_socket_t fd, int what, void *self, void *)
{
    // A socket read before any request went out has its TCP connection: libcurl waits for
    // the server's side of the TLS handshake. (Only read here, as the body callbacks do.)
    Job *job = nullptr;
    if ((what == CURL_POLL_IN || what == CURL_POLL_INOUT) &&
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &job) == CURLE_OK && job)
        job->note_read_wanted();
    static_cast<CurlLoop *>(self)->watch_socket(fd, what);
    return 0;
}

int CurlLoop::on_timer(CURLM *, long timeout_ms, void *self)
{
    auto *loop = static_cast<CurlLoop *>(self);
    if (timeout_ms < 0)
        loop->timeout.stop();
    else
        loop->timeout.start(int(std::min(timeout_ms, 24L * 3600 * 1000)));
    return 0;
}

// Runs inside libcurl: only switch notifiers, never call libcurl.
void CurlLoop::watch_socket(curl_socket_t fd, int what)
{
    Watch &w = watches[fd];
    const bool want_read = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool want_write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    // A notifier is kept for the descriptor number and switched on again when libcurl
    // opens another socket under it; deleting one inside its own signal is not safe.
    if (want_read && !w.read) {
        w.read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(w.read.get(), &QSocketNotifier::activated, this,
                [this, fd] { act(fd, CURL_CSELECT_IN); });
    }
    if (want_write && !w.write) {
        w.write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        connect(w.write.get(), &QSocketNotifier::activated, this,
                [this, fd] { act(fd, CURL_CSELECT_OUT); });
    }
    if (w.read) w.read->setEnabled(want_read);
    if (w.write) w.write->setEnabled(want_write);
}

bool CurlLoop::start(Job *job)
{
    if (!valid() || !job->valid()) return false;
    job->count_streams_with([this, job] { return streams_beside(job); });
    job->started(Clock::now());
    if (curl_multi_add_handle(multi, job->handle()) != CURLM_OK) return false;
    jobs.push_back(job);
    // libcurl asks for a zero time-out now; the transfer begins from the event loop.
    long bound = job->shortest_bound_ms();
    if (watchdog.isActive()) bound = std::min<long>(bound, watchdog.interval() * 10);
    const int tick = int(std::clamp(bound / 10, 5L, 500L));
    if (!watchdog.isActive() || tick < watchdog.interval()) {
        last_check = Clock::now();
        watchdog.start(tick);
    }
    return true;
}

void CurlLoop::act(curl_socket_t fd, int events)
{
    if (acting) return;  // never re-enter libcurl
    acting = true;
    int still_running = 0;
    curl_multi_socket_action(multi, fd, events, &still_running);
    acting = false;
    settle();
}

// After libcurl returned: collect ended jobs and report them and first responses.
void CurlLoop::settle()
{
    std::vector<Job *> ended;
    int queued = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Job *job = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &job);
        const CURLcode code = msg->data.result;
        if (!job || std::find(jobs.begin(), jobs.end(), job) == jobs.end()) continue;
        curl_multi_remove_handle(multi, job->handle());
        if (job->rearm_on_fresh_connection(code, Clock::now()) &&
            curl_multi_add_handle(multi, job->handle()) == CURLM_OK)
            continue;
        job->finish(code);
        ended.push_back(job);
    }
    for (Job *job : ended) take_out(job);

    std::vector<Job *> answered;
    for (Job *job : jobs)
        if (job->response_seen && !job->response_reported) answered.push_back(job);
    for (Job *job : ended)
        if (job->response_seen && !job->response_reported) answered.push_back(job);
    for (Job *job : answered) {
        job->response_reported = true;
        if (job->on_response) job->on_response(*job);
    }
    std::vector<Job *> paused;
    for (Job *job : jobs)
        if (job->short_of_room() && !job->room_reported) paused.push_back(job);
    for (Job *job : paused) {
        job->room_reported = true;
        if (job->on_short_of_room) job->on_short_of_room(*job);
    }
    report(ended);
}

void CurlLoop::take_out(Job *job)
{
    jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
    curl_multi_remove_handle(multi, job->handle());
    if (jobs.empty()) watchdog.stop();
}

// A handler may start, stop or delete other jobs, or this one: nothing here is touched after.
void CurlLoop::report(const std::vector<Job *> &ended)
{
    ++reports_under_way;
    const struct Done {
        int &depth;
        ~Done() { --depth; }
    } done_reporting{reports_under_way};
    for (Job *job : ended) {
        if (auto done = job->on_done) done(*job);
    }
}

void CurlLoop::stop(Job *job, Outcome outcome, const QString &reason)
{
    if (std::find(jobs.begin(), jobs.end(), job) == jobs.end()) return;
    take_out(job);
    job->finish_with(outcome, reason);
    report({job});
}

void CurlLoop::drop(Job *job)
{
    if (std::find(jobs.begin(), jobs.end(), job) == jobs.end()) return;
    take_out(job);
    job->finish_with(Outcome::aborted, QStringLiteral("aborted"));
}

void CurlLoop::check_bounds()
{
    const auto now = Clock::now();
    // A thread held away from the event loop (a blocking call) read nothing: that time
    // is ours, not the server's.
    const auto expected = std::chrono::milliseconds(watchdog.interval());
    const auto away = now - last_check;
    if (away > 3 * expected + std::chrono::milliseconds(50))
        for (Job *job : jobs) job->credit(away - expected);
    last_check = now;

    std::vector<std::pair<Job *, QString>> late;
    for (Job *job : jobs) {
        const QString why = job->overdue(now);
        if (!why.isEmpty()) late.emplace_back(job, why);
    }
    std::vector<Job *> ended;
    for (auto &[job, why] : late) {
        take_out(job);
        job->finish_with(Outcome::timed_out, why);
        ended.push_back(job);
    }
    report(ended);
}

}  // namespace net
