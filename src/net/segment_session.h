#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "net/result.h"

namespace net {

// Called about every 20 ms while a waiting fetch runs; returns false to abort it.
using Pump = std::function<bool()>;

// Hands out transfers over one set of kept-alive connections: a lesson's playlist and
// segments, and the next lesson's, reuse them. Several transfers may run at once.
class SegmentSession {
public:
    using Done = std::function<void(const Result &)>;

    SegmentSession();
    ~SegmentSession();
    SegmentSession(const SegmentSession &) = delete;
    SegmentSession &operator=(const SegmentSession &) = delete;

    // GETs the request's address straight into the open file fd (emptied first; the caller
    // keeps it open), and waits in a local event loop until it ends.
    Result fetch_to_file(const Request &request, int fd, const Pump &pump = {});

    // GETs the request's address into memory (capped and bounded like a page), with the
    // request's own headers, over the same connections as the files.
    Result fetch(const Request &request, const Pump &pump = {});

    // Starts the GET into the open file fd (as fetch_to_file) and returns at once; done
    // runs later from the event loop, and answered when the first response head has come,
    // telling whether it came over HTTP/2. Returns 0 and fills refused when the transfer
    // cannot start.
    int start_to_file(const Request &request, int fd, Done done,
                      std::function<void(bool http2)> answered, Result &refused);
    // Starts the GET into memory (capped and bounded like a page) and returns at once, as
    // start_to_file does; done gets the body.
    int start_fetch(const Request &request, Done done, std::function<void(bool http2)> answered,
                    Result &refused);
    // Starts a segment's GET into memory, failing past cap bytes, with a segment's bounds on
    // its time; otherwise as start_fetch.
    int start_segment_fetch(const Request &request, qint64 cap, Done done, Result &refused);
    // Ends a started transfer without calling its done.
    void cancel(int id);
    // Called with a started transfer's id when it has paused on a full disk
    // (Request::hold_on_full_disk); it waits for resume_writing or cancel.
    void on_short_of_room(std::function<void(int id)> paused);
    // Lets a transfer paused for room write again; false when the disk is full again at
    // once (it stays paused and is not reported again) or the transfer is gone.
    bool resume_writing(int id);
    // Ends every transfer, waiting or started, with Outcome::aborted.
    void abort_all();

    // Connections opened so far by this session (keep-alive check).
    long connections_opened() const;
    // Body bytes received so far by all of this session's transfers, those still running
    // included, counted as they arrive (a retried reply's bytes count again).
    qint64 body_bytes_received() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace net
