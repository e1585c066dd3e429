#pragma once

#include <curl/curl.h>

#include <QByteArray>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "net/limits.h"
#include "net/result.h"

namespace net {

// Which bounds apply: a page must end by a deadline, a segment must keep a minimum speed.
enum class Kind { page, segment };

// One GET on its own easy handle: options, where the body goes, the clocks that bound it,
// and how its end reads as a Result. Only the event-loop driver runs it.
class Job {
public:
    using Clock = std::chrono::steady_clock;

    Job(Kind kind, const QByteArray &url);
    ~Job();
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    // False when libcurl refused an option that one of our rules rests on; never started then.
    bool valid() const { return easy != nullptr && refused.isEmpty(); }
    // Which option that was, for the failure's reason.
    const QString &refusal() const { return refused; }
    // scheme://host:port of the address asked for, as connections are kept.
    const QString &origin() const { return origin_; }
    void set_headers(const Headers &headers);
    // Asks for part of the resource; only a 206 answer is then accepted.
    void set_range(qint64 offset, qint64 length);
    // Whether a response with this status may deliver the body.
    bool accepts(long status) const;
    // Keeps the body of an error response too, and answers it as ok (pages are read
    // whatever their status).
    void accept_any_status() { any_status = true; }
    // Goes as one more stream of the host's HTTP/2 connection; when that one takes no more,
    // ends with Result::stream_limit instead of opening a second connection.
    void keep_to_one_connection();
    // How the job learns what its host's connection carries: the driver's count of the
    // host's other transfers whose requests are out.
    void count_streams_with(std::function<int()> count);
    bool request_sent() const;
    // libcurl waits to read from the job's connection (the driver tells it).
    void note_read_wanted();
    // Only opens a new connection (with TLS where asked) and ends: whether the host can be reached.
    void connect_only();
    // Body into memory, failing past cap bytes.
    void to_buffer(qint64 cap);
    // A write into the file that meets a full disk pauses the transfer (libcurl keeps the
    // bytes) instead of failing it; not for a body being inflated.
    void hold_writes_on_full_disk();
    // Whether the transfer is paused for room, and its bounds with it.
    bool short_of_room() const;
    // Goes on writing after a pause for room; false when the disk is full again at once.
    bool resume_writing();

    // Body into the open file fd (the caller keeps it), emptied and rewound first so a
    // retry writes over the earlier attempt; false, with errno, when that fails. A whole
    // body sent gzip or deflate encoded is inflated on its way in.
    bool to_file(int fd);

    CURL *handle() const { return easy; }
    Kind kind() const { return kind_; }

    // Called once from the event loop when the job ends, never inside libcurl.
    std::function<void(Job &)> on_done;
    // Called once from the event loop when the first response head has arrived.
    std::function<void(Job &)> on_response;
    // Called from the event loop when the transfer has paused for room.
    std::function<void(Job &)> on_short_of_room;
    bool room_reported = false;

    // Clocks start when the driver hands the job to libcurl.
    void started(Clock::time_point now);
    // Time the thread spent away from the event loop is not the server's silence.
    void credit(Clock::duration away);
    // A reason when a bound is broken at now; empty while within bounds.
    QString overdue(Clock::time_point now);
    // Shortest bound: the driver checks about ten times within it.
    long shortest_bound_ms() const;

    // A reply that broke before any of its body, on a connection an earlier transfer left open:
    // the server most likely closed it while it lay idle. Readies the job for one more try on a
    // new connection and returns true; false when that does not apply or was done already.
    // The driver takes the handle out before and hands it back after.
    bool rearm_on_fresh_connection(int curl_code, Clock::time_point now);
    // Reads the end from libcurl's code (the handle is still in the multi handle).
    void finish(int curl_code);
    // Ends it with this outcome; the driver has taken the handle out already.
    void finish_with(Outcome outcome, const QString &reason);

    // Body bytes received so far, counted as they arrive.
    qint64 body_bytes_received() const;

    bool finished = false;
    bool response_seen = false;
    bool response_reported = false;
    Result result;
    QByteArray body;
    long connects = 0;  // connections this job opened

    // Callbacks' view; public for the C callbacks only.
    struct Sink;
    std::unique_ptr<Sink> sink;

private:
    template <typename T>
    void require(CURLoption option, const char *name, T value);
    void collect_info();
    bool broke_before_body(int curl_code) const;
    bool stuck_in_handshake() const;

    Kind kind_;
    CURL *easy = nullptr;
    curl_slist *header_list = nullptr;
    QByteArray url;
    QString origin_;
    QString refused;
    QByteArray range;
    bool any_status = false;
    bool only_connect = false;
    bool retried_fresh = false;
    Limits limits;
    char error_buffer[CURL_ERROR_SIZE] = {};

    Clock::time_point start_time;
    Clock::time_point last_progress;
    qint64 seen_progress = -1;
    std::deque<std::pair<Clock::time_point, qint64>> samples;  // body bytes over time
};

}  // namespace net
