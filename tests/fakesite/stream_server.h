#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <memory>

// A bare HTTP/1.1 server on 127.0.0.1 for what cpp-httplib cannot play: bodies paced by
// the server itself, readers dropped when they stop reading, replies broken at a chosen
// point, and hosts strict about how many connections or requests they take at once.
class StreamServer {
public:
    struct Options {
        int chunk_bytes = 64 * 1024;  // body sent in chunks of this size...
        int chunk_pause_ms = 0;       // ...with this pause between them
        int drop_idle_reader_ms = 0;  // > 0: close when a send stays blocked this long
        int reply_delay_ms = 0;       // wait before each reply
        // > 0: connections open at once at most; a further one is reset unserved.
        int max_connections = 0;
        // > 0: requests answered at once at most; a further one gets 503.
        int max_requests = 0;
        int busy_status = 503;            // a busy answer's status: 503, or 429 for too many
        qint64 retry_after_seconds = -1;  // >= 0: a busy answer says Retry-After with this
        int drop_every_nth = 0;           // > 0: every nth connection is cut in its first body
        bool close_after_reply = false;   // every request comes on a new connection
    };

    // Ways to break one reply.
    enum class Fault {
        none,
        garbage,               // bytes that are no HTTP reply, then a close
        close_before_headers,  // an orderly close with nothing sent
        reset_at_once,         // a reset with nothing sent
        reset_before_body,     // the head, then a reset
        reset_mid_body,        // the head and half the body, then a reset
        busy,                  // a busy answer, as when too many are served at once
    };

    StreamServer();
    ~StreamServer();

    bool start(const Options &options);
    void stop();
    QString url(const QString &path) const;
    void set_file(const QString &path, const QByteArray &bytes);
    // The next `times` requests for path are broken so; with reused_only only those that
    // come on a connection an earlier request used; delay_ms before the broken reply.
    void set_fault(const QString &path, Fault fault, int times, bool reused_only, int delay_ms = 0);

    // From now on, for ms, nothing goes out and no connection is taken: a dropped line.
    void black_out(int ms);

    int requests() const;                 // requests answered
    int hits(const QString &path) const;  // requests read for path
    int resets() const;                   // connections reset unserved
    int busy() const;                     // busy answers sent
    int dropped_readers() const;          // replies cut because the reader stopped reading
    int faults() const;                   // replies broken by a fault or a dropped connection
    int peak_requests() const;            // most requests answered at one time
    int peak_connections() const;         // most connections open at one time
    // Milliseconds from the first busy answer to the next request for its path; -1 when none came.
    int first_gap_after_busy_ms() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
