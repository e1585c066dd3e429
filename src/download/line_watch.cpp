#include "download/line_watch.h"

#include <curl/curl.h>

#include <algorithm>

#include "download/try_again.h"
#include "net/limits.h"
#include "net/reach.h"
#include "net/result.h"

bool no_connection(const net::Result &r)
{
    if (r.ok() || r.outcome == net::Outcome::aborted || r.os_error != 0 || r.handshake_unfinished)
        return false;
    return r.timed_out() || r.curl_code == CURLE_COULDNT_CONNECT ||
           r.curl_code == CURLE_COULDNT_RESOLVE_HOST || r.curl_code == CURLE_COULDNT_RESOLVE_PROXY;
}

LineWatch::Verdict LineWatch::wait_out(const QString &url, const std::function<bool()> &stopped)
{
    const net::Limits limits = net::limits();
    const auto pump = [&stopped] { return !stopped(); };
    if (stopped()) return Verdict::stopped;
    if (!down.isValid() || down.elapsed() >= limits.outage_give_up_ms) {
        if (net::can_connect(url, pump)) {
            down.invalidate();
            return Verdict::not_out;
        }
        if (stopped()) return Verdict::stopped;
        // Given up already: lessons fail as they would, until the site answers again.
        if (down.isValid()) return Verdict::gave_up;
        down.start();
    }
    in_wait = true;
    const auto tell = [this](qint64 ms) {
        if (on_wait) on_wait(ms);
    };
    qint64 pause = limits.outage_first_pause_ms;
    Verdict verdict = Verdict::gave_up;
    for (;;) {
        tell(down.elapsed());
        const qint64 left = limits.outage_give_up_ms - down.elapsed();
        if (left <= 0) break;
        if (!pause_for(std::min(pause, left), stopped, [&] { tell(down.elapsed()); })) {
            verdict = Verdict::stopped;
            break;
        }
        if (net::can_connect(url, pump)) {
            down.invalidate();
            verdict = Verdict::back;
            break;
        }
        if (stopped()) {
            verdict = Verdict::stopped;
            break;
        }
        pause = std::min(pause * 2, limits.outage_longest_pause_ms);
    }
    in_wait = false;
    tell(-1);
    return verdict;
}
