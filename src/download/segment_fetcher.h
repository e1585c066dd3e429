#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

namespace net {
struct Result;
class SegmentSession;
}  // namespace net

// Fetches a lesson's segments several at a time over one session, while everything the
// user or a file sees stays as a one-at-a-time fetch would leave it: console lines in
// playlist order, each segment's time-outs retried and counted on their own, progress in
// order, and nothing past the first segment that ends the lesson.
class SegmentFetcher {
public:
    struct Item {
        QString url;
        int fd = -1;  // the segment's file, open from prepare until the segment is accepted
        qint64 range_offset = -1;  // >= 0: only this part of the resource
        qint64 range_length = -1;
    };
    enum class End { fetched, timed_out };

    // Where a lesson's segments come from and go to, asked one segment at a time so that
    // a long lesson keeps no list of addresses and paths.
    struct Source {
        int count = 0;
        std::function<Item(int)> item;     // the request and file of segment i (from 0)
        std::function<void(int)> prepare;  // before segment i's first attempt: opens its file
        std::function<void(int, const net::Result &)> accept;  // judges a finished reply
    };

    explicit SegmentFetcher(net::SegmentSession &session);

    // Fetches every segment into its file. Returns fetched, or timed_out after six
    // timed-out attempts at one segment; throws DownloadError on any other failure (prepare
    // and accept may throw it too) and DownloadAborted when stopped.
    End run(const Source &source, const std::function<void(int, int)> &on_segment,
            const bool &stop_requested);

    // Segments in flight at most over HTTP/1.1 connections (what browsers open per host);
    // lowered for good when a host refuses extra connections.
    int cap = 6;
    // Hosts that answered over HTTP/2, with the streams their one connection carries at
    // most: sixteen, or fewer where the server's own limit is lower.
    QHash<QString, int> http2_streams;

private:
    net::SegmentSession &session;
};

// The console line after a segment's k-th timed-out attempt, empty when none is printed.
QString retry_line(int timed_out_attempts);
