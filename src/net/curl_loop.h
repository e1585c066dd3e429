#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "net/job.h"

namespace net {

// Drives libcurl's multi interface from Qt's event loop. libcurl's socket and timer
// callbacks only record what it wants watched; socket notifiers and one single-shot timer
// call back into libcurl later, from the event loop. Jobs therefore keep going inside any
// nested loop, a modal dialog's included.
class CurlLoop : public QObject {
    Q_OBJECT

public:
    explicit CurlLoop(QObject *parent = nullptr);
    ~CurlLoop() override;

    // False when libcurl refused an option the driver rests on; nothing starts then.
    bool valid() const { return multi != nullptr && refused.isEmpty(); }
    // Several transfers per host at most; connections are kept for the next ones.
    void set_max_host_connections(long n);
    // Why start refuses this job, for its failure.
    QString cannot_start(const Job &job) const;

    // Hands the job to libcurl; it ends through its on_done. False when libcurl refuses it.
    bool start(Job *job);
    // Ends a running job now with this outcome and reports it through on_done.
    void stop(Job *job, Outcome outcome, const QString &reason);
    // Takes a running job out without reporting anything.
    void drop(Job *job);
    int running() const { return int(jobs.size()); }
    // Whether ended jobs are being reported: a handler may wait in an event loop of its own
    // (a full disk), and the jobs the report has yet to come to must stay alive meanwhile.
    bool reporting() const { return reports_under_way > 0; }

private:
    using Clock = Job::Clock;
    struct Watch {
        std::unique_ptr<QSocketNotifier> read, write;
    };

    template <typename T>
    void require(CURLMoption option, const char *name, T value);
    // Transfers of the job's host, other than it, whose requests are out: the streams its
    // host's HTTP/2 connection carries. Asked from inside libcurl; reads only our own list.
    int streams_beside(const Job *job) const;
    static int on_socket(CURL *easy, curl_socket_t fd, int what, void *self, void *);
    static int on_timer(CURLM *multi, long timeout_ms, void *self);
    void watch_socket(curl_socket_t fd, int what);
    void act(curl_socket_t fd, int events);
    void settle();
    void check_bounds();
    void take_out(Job *job);
    void report(const std::vector<Job *> &ended);

    CURLM *multi = nullptr;
    std::map<curl_socket_t, Watch> watches;
    QTimer timeout;   // libcurl's own timer
    QTimer watchdog;  // our bounds on every running job
    Clock::time_point last_check;
    std::vector<Job *> jobs;
    QString refused;
    bool acting = false;
    int reports_under_way = 0;
};

}  // namespace net
