#include "download/try_again.h"

#include <curl/curl.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include "download/line_watch.h"
#include "net/limits.h"
#include "net/result.h"

bool was_cut(const net::Result &r)
{
    return !r.ok() && r.connection_lost && r.os_error == 0 && r.curl_code != CURLE_COULDNT_CONNECT;
}

bool is_server_error(long status) { return status >= 500 && status <= 599; }

qint64 server_error_pause_ms(int nth)
{
    const net::Limits limits = net::limits();
    if (nth < 1 || nth > limits.server_error_retries) return -1;
    return limits.server_error_first_pause_ms << std::min(nth - 1, 16);
}

bool pause_for(qint64 ms, const std::function<bool()> &stopped,
               const std::function<void()> &each_second)
{
    if (stopped()) return false;
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer clock;
    clock.start();
    qint64 told = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (stopped() || clock.elapsed() >= ms) loop.quit();
        if (each_second && clock.elapsed() - told >= 1000) {
            told = clock.elapsed();
            each_second();
        }
    });
    tick.start(int(std::clamp<qint64>(ms / 4, 1, 50)));
    loop.exec();
    return !stopped();
}

net::Result try_until_settled(const QString &url, LineWatch &line,
                              const std::function<bool()> &stopped,
                              const std::function<net::Result()> &attempt)
{
    const auto aborted = [] {
        net::Result r;
        r.outcome = net::Outcome::aborted;
        r.reason = QStringLiteral("aborted");
        return r;
    };
    int cuts = 0;
    int server_errors = 0;
    for (;;) {
        const net::Result r = attempt();
        if (r.outcome == net::Outcome::aborted || stopped()) return aborted();
        if (r.ok()) {
            line.answered();
            return r;
        }
        if (was_cut(r) && ++cuts < cut_attempts) continue;
        if (is_server_error(r.status)) {
            const qint64 pause = server_error_pause_ms(++server_errors);
            if (pause < 0) return r;
            if (!pause_for(pause, stopped)) return aborted();
            continue;
        }
        if (!no_connection(r)) return r;
        const LineWatch::Verdict verdict = line.wait_out(url, stopped);
        if (verdict == LineWatch::Verdict::stopped) return aborted();
        // Refused, then reached: the site was away for a moment.
        const bool refused_then_reached =
            verdict == LineWatch::Verdict::not_out && !r.timed_out() && ++cuts < cut_attempts;
        if (verdict != LineWatch::Verdict::back && !refused_then_reached) return r;
    }
}
