#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

namespace net {

// What every transfer answers: only a time-out is worth retrying.
enum class Outcome { ok, timed_out, failed, aborted };

struct Result {
    Outcome outcome = Outcome::failed;
    QString reason;        // readable text for a failure or time-out, empty on success
    long status = 0;       // HTTP status of the last response, 0 when none arrived
    QString final_url;     // address after redirects
    QByteArray body;       // page body (get_page only)
    int curl_code = 0;     // libcurl's result code, 0 when it had none to give
    int os_error = 0;      // errno of a failed write into the target file
    // Of the last response, as sent (values trimmed); the caller judges what it got.
    QByteArray content_type;
    QByteArray content_encoding;
    QByteArray content_range;

    bool ok() const { return outcome == Outcome::ok; }
    bool timed_out() const { return outcome == Outcome::timed_out; }
};

struct Limits {
    long connect_timeout_ms = 15000;
    long stall_seconds = 30;        // no progress (below 1 byte/s) for this long is a time-out
    long stall_ms = 0;              // > 0: finer stall limit in milliseconds, used instead
    qint64 max_page_bytes = 8 * 1024 * 1024;
    long max_redirects = 5;

    long effective_stall_ms() const { return stall_ms > 0 ? stall_ms : stall_seconds * 1000; }
};

// Process-wide limits; tests shorten them.
Limits limits();
void set_limits(const Limits &l);

using Headers = QList<QPair<QByteArray, QByteArray>>;

// True for an absolute http or https address with a host.
bool is_http_url(const QString &url);

// One page GET: redirects followed (bounded), http/https only, body capped.
// With any_status the body of an error response is kept and the answer is ok.
Result get_page(const QString &url, const Headers &headers = {}, bool any_status = false);

// Called between polls of a running segment transfer; returns false to abort it.
using Pump = std::function<bool()>;

struct TransferSink;

// Fetches many files over one kept-alive connection, one after another.
class SegmentSession {
public:
    SegmentSession();
    ~SegmentSession();
    SegmentSession(const SegmentSession &) = delete;
    SegmentSession &operator=(const SegmentSession &) = delete;

    // GETs url straight into the file at path (created or emptied), no request headers but
    // a Range when range ("first-last") is given.
    // The pump runs between polls (about every 50 ms), never inside a libcurl callback.
    Result fetch_to_file(const QString &url, const QString &path, const Pump &pump = {},
                         const QByteArray &range = {});

    // GETs url into memory (capped like a page), no request headers, over the same
    // connection as the files: a lesson's playlist and segments share one connection.
    Result fetch(const QString &url, const Pump &pump = {});

    // Connections opened so far by this session (keep-alive check).
    long connections_opened() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    Result start(const QString &url);
    Result perform(TransferSink &sink, const Pump &pump);
};

// Called once from main() before any transfer.
void global_init();

}  // namespace net
