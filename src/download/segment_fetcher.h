#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

namespace net {
class SegmentSession;
}

// Fetches a lesson's segments several at a time over one session, while everything the
// user or a file sees stays as a one-at-a-time fetch would leave it: console lines in
// playlist order, each segment's time-outs retried and counted on their own, progress in
// order, and nothing past the first segment that ends the lesson.
class SegmentFetcher {
public:
    struct Item {
        QString url;
        QString path;
        qint64 range_offset = -1;  // >= 0: only this part of the resource
        qint64 range_length = -1;
    };
    enum class End { fetched, timed_out };

    explicit SegmentFetcher(net::SegmentSession &session);

    // Fetches every item into its path. Returns fetched, or timed_out after six timed-out
    // attempts at one segment; throws DownloadError on any other failure and
    // DownloadAborted when stopped.
    End run(const QVector<Item> &items, const std::function<void(int, int)> &on_segment,
            const bool &stop_requested);

    // Segments in flight at most; lowered for good when a host refuses extra connections.
    int cap = 4;

private:
    net::SegmentSession &session;
};

// The console line after a segment's k-th timed-out attempt, empty when none is printed.
QString retry_line(int timed_out_attempts);
