#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace net {

// What every transfer answers: only a time-out is worth retrying.
enum class Outcome { ok, timed_out, failed, aborted };

// What went wrong with a compressed body while it was inflated into its file.
enum class BodyFault { none, undecodable, too_large };

struct Result {
    Outcome outcome = Outcome::failed;
    QString reason;               // readable text for a failure or time-out, empty on success
    long status = 0;              // HTTP status of the last response, 0 when none arrived
    QString final_url;            // address after redirects
    QByteArray body;              // page body (get_page and SegmentSession::fetch only)
    QByteArray content_type;      // as the last response gave it
    QByteArray content_encoding;  // as the last response gave it
    QByteArray content_range;     // as the last response gave it
    int curl_code = 0;            // libcurl's result code, 0 when it had none to give
    int os_error = 0;             // errno of a failed write into the target file
    long certificate_check = 0;   // OpenSSL's verify result when the peer was refused
    // The body came compressed and its file holds it inflated.
    bool decoded = false;
    BodyFault body_fault = BodyFault::none;
    bool http2 = false;  // the last response came over an HTTP/2 connection
    // > 0: never started, since its host's one HTTP/2 connection already carried this many
    // streams (the server's limit) and a second connection was not wanted.
    int stream_limit = 0;
    // The connection was lost before the reply was whole: refused, reset or closed at any point.
    bool connection_lost = false;
    // The TCP connection stood but TLS never finished within the connect time-out: the host
    // is there and silent, the line is not down.
    bool handshake_unfinished = false;
    // What came back was no HTTP reply at all.
    bool garbled = false;
    // The transfer opened a connection of its own rather than taking a kept-alive one.
    bool opened_connection = false;
    qint64 body_bytes = 0;  // body bytes of the last response, as they came over the wire
    // A Retry-After the server gave with its answer, in milliseconds; -1 when none.
    qint64 retry_after_ms = -1;

    bool ok() const { return outcome == Outcome::ok; }
    bool timed_out() const { return outcome == Outcome::timed_out; }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One GET; a byte range (offset, and length when >= 0) asks for part of the resource,
// and then only a 206 answer is accepted, while a plain request refuses a 206.
struct Request {
    QString url;
    qint64 range_offset = -1;
    qint64 range_length = -1;
    // The host is known to speak HTTP/2: go as one more stream of its connection, and
    // rather end with stream_limit than open a second connection when that one is full.
    bool one_connection = false;
    // Into a file: a write that meets a full disk pauses the transfer, its bytes kept,
    // until SegmentSession::resume_writing, rather than failing it.
    bool hold_on_full_disk = false;
    // Sent with the request (a page's own headers).
    Headers headers;
    // A page: the body of an error response is kept too, and the answer is ok.
    bool any_status = false;

    Request(const QString &url = QString()) : url(url) {}
    bool ranged() const { return range_offset >= 0; }
};

}  // namespace net
