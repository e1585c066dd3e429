#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace net {

// What every transfer answers: only a time-out is worth retrying.
enum class Outcome { ok, timed_out, failed, aborted };

struct Result {
    Outcome outcome = Outcome::failed;
    QString reason;     // readable text for a failure or time-out, empty on success
    long status = 0;    // HTTP status of the last response, 0 when none arrived
    QString final_url;  // address after redirects
    QByteArray body;    // page body (get_page and SegmentSession::fetch only)
    // The connection was refused, reset or closed before any response came.
    bool connection_failed = false;

    bool ok() const { return outcome == Outcome::ok; }
    bool timed_out() const { return outcome == Outcome::timed_out; }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

}  // namespace net
