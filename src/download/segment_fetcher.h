#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <optional>

#include "base/download_error.h"
#include "download/host_limits.h"
#include "download/line_watch.h"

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
        bool in_memory = false;  // no file: the body is handed to accept
    };
    enum class End { fetched, timed_out };

    // Where a lesson's segments come from and go to, asked one segment at a time so that
    // a long lesson keeps no list of addresses and paths.
    struct Source {
        int count = 0;
        std::function<Item(int)> item;     // the request and file of segment i (from 0)
        std::function<void(int)> prepare;  // before segment i's first attempt: opens its file
        std::function<void(int, const net::Result &)> accept;  // judges a finished reply
        // The failure of a transfer that ended otherwise than well; a default when unset.
        std::function<DownloadError(int, const net::Result &)> failure;
        // Segment i is at hand already: it is not fetched, its line is printed in turn.
        std::function<bool(int)> kept;
        // When set, a segment whose file met a full disk waits here for room (held_ms: the
        // time waited so far) and is fetched again when this says so; false: it fails.
        std::function<bool(qint64 held_ms)> room;
        // Called once when no segment is left to start and a connection of the host stands
        // free: what comes after the lesson may be readied meanwhile.
        std::function<void()> last_started;
        // When set, segment i may have been fetched ahead: its transfer still on its way is
        // handed over (its id returned, its end given to done; a null result: ask the site
        // after all), or its answer if it came already (in ready, 0 returned); 0 and no
        // answer: fetched as usual.
        std::function<int(int i, std::function<void(const net::Result *)> done,
                          std::optional<net::Result> &ready)>
            ahead;
        bool announce = true;  // prints each segment's line and its retry lines
        int attempts = 6;      // timed-out attempts that end the item
    };

    explicit SegmentFetcher(net::SegmentSession &session);

    // Fetches every segment into its file. Returns fetched, or timed_out after six
    // timed-out attempts at one segment; throws DownloadError on any other failure (prepare
    // and accept may throw it too) and DownloadAborted when stopped. A host that shows it
    // serves fewer transfers at once is given fewer; that never fails a segment.
    End run(const Source &source, const std::function<void(int, int)> &on_segment,
            const bool &stop_requested);

    // Transfers in flight at most, per host: six to ten connections over HTTP/1.1, streams
    // of one connection over HTTP/2; lowered for the batch when a host takes fewer.
    HostLimits hosts;
    // When set, a segment that fails as if the line were down waits for the line instead.
    LineWatch *line = nullptr;

    // Transfers the host may take beside those of the lesson in progress, if any.
    int free_for(const QString &host) const;

private:
    class Run;
    net::SegmentSession &session;
    const Run *active = nullptr;
};

// The console line after a segment's k-th timed-out attempt, empty when none is printed.
QString retry_line(int timed_out_attempts);
