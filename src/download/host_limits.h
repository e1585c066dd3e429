#pragma once

#include <QString>
#include <chrono>
#include <map>

namespace net {
struct Result;
}

// How many transfers each host is given at once. An HTTP/1.1 host starts with cap
// connections and is given one more at a time, up to most, while each one more carries
// more bytes a second (the transfers in flight did not fill the line). It is given fewer
// when it shows that it serves fewer: a busy answer (503, 429) or a lost connection on a
// transfer that ran beside others of that host; from then on it never gets more. Kept for
// a whole batch.
class HostLimits {
public:
    using Clock = std::chrono::steady_clock;

    // The host part of an address, as the caps are kept.
    static QString host_of(const QString &url);
    // Whether a failure says the host takes fewer transfers at once, were it crowded.
    static bool is_crowding_sign(const net::Result &result);

    // A host that answered over HTTP/2 is given streams of its one connection in place of
    // connections: up to max_streams, or the server's own stream limit when lower.
    void answered_over_http2(const QString &host);
    bool is_http2(const QString &host) const;
    void hold_to_streams(const QString &host, int limit);

    // The host answered a segment beside none of its others: it has shown what it is, and
    // later lessons need not begin with one transfer to it to find out.
    void answered(const QString &host) { hosts[host].answered = true; }
    bool has_answered(const QString &host) const;

    int cap_of(const QString &host) const;
    // A transfer of host that had level transfers of it in flight from its start (level
    // being the host's cap then) ended well with bytes in took, over a connection opened
    // before: it counts towards the host's rate at that level, which decides whether it is
    // given one more connection, or one fewer when the last one carried nothing more.
    void measured(const QString &host, int level, qint64 bytes, Clock::duration took);
    // The host is given no more connections than now for the rest of the batch (it said
    // busy); slow_down does this too.
    void settle(const QString &host);
    // A crowded transfer of host failed while others of the host are still in flight: the
    // host's cap comes down to at most those (one fewer at least, never below one). Its
    // Retry-After is not waited for: it answered a client that asked too much at once,
    // and fewer at once is the remedy.
    void slow_down(const QString &host, int others);
    // The host's lost connections turned out to be a line that was down: its full cap again.
    void forget_slowing(const QString &host);
    // The host said busy to a transfer that had it to itself: it takes no new transfer for
    // retry_after_ms, up to the configured bound.
    void hold_back(const QString &host, qint64 retry_after_ms);
    // Whether the answer says the host is busy (503, 429).
    static bool is_busy(const net::Result &result);
    // The host takes no new transfer before this.
    Clock::time_point free_at(const QString &host) const;

    int cap = 6;    // connections an HTTP/1.1 host is given before it shows otherwise
    int most = 10;  // connections it may grow to while more of them carry more
    // Streams of one HTTP/2 connection: more cost the site nothing extra, and enough of
    // them fill the round trip of a distant site.
    static constexpr int max_streams = 16;

private:
    struct Host {
        int lowered = 0;       // > 0: what the host showed it takes at once
        int streams = 0;       // > 0: it answered over HTTP/2, with this many streams at most
        int grown = 0;         // > 0: connections it is given now in place of cap
        bool settled = false;  // given no more connections from now on
        bool answered = false;
        // Transfers measured at the present level, and the rate one level below.
        int samples = 0;
        qint64 bytes = 0;
        Clock::duration busy{};
        double rate_below = 0;
        bool doubted = false;  // the present level fell short once
        Clock::time_point free_at;
    };
    std::map<QString, Host> hosts;
};
