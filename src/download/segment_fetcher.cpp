#include "download/segment_fetcher.h"

#include <QEventLoop>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <map>

#include "download/console.h"
#include "download/download_error.h"
#include "net/segment_session.h"

namespace {

constexpr int max_attempts = 6;
// Streams of one HTTP/2 connection a lesson keeps busy: more cost the site nothing extra,
// and enough of them fill the round trip of a distant site.
constexpr int max_streams = 16;

QString origin(const QString &url)
{
    const QUrl u(url);
    return u.scheme().toLower() + QLatin1Char('/') + u.host().toLower() + QLatin1Char(':') +
           QString::number(u.port(-1));
}

// One lesson's run: which segment stands where, and what is still to be printed.
class Run {
public:
    Run(net::SegmentSession &session, const SegmentFetcher::Source &source, int &cap,
        QHash<QString, int> &http2_streams, const std::function<void(int, int)> &on_segment,
        const bool &stop_requested)
        : session(session),
          source(source),
          cap(cap),
          http2_streams(http2_streams),
          on_segment(on_segment),
          stop_requested(stop_requested),
          segments(source.count)
    {
        for (int i = 0; i < source.count; ++i) queue.push_back(i);
    }

    SegmentFetcher::End go()
    {
        launch();
        flush();
        if (!over) loop.exec();
        for (const auto &entry : in_flight) session.cancel(entry.first);
        in_flight.clear();
        if (aborted || stop_requested) throw DownloadAborted();
        if (failed_at >= 0 && segments[failed_at].timeouts >= max_attempts)
            return SegmentFetcher::End::timed_out;
        if (failed_at >= 0) {
            const Failure &f = failures.at(failed_at);
            throw DownloadError(f.kind, f.reason, f.status);
        }
        if (frontier < segments.size())
            throw DownloadError(QStringLiteral("the segment fetch stopped short"));
        return SegmentFetcher::End::fetched;
    }

private:
    // Kept small: a long lesson holds one for every segment.
    struct Segment {
        bool started = false;
        bool done = false;
        bool failed = false;
        quint8 timeouts = 0;
    };
    struct Failure {
        QString reason;
        FailureKind kind = FailureKind::other;
        long status = 0;
    };

    void launch()
    {
        while (!over && !queue.empty()) {
            const int i = queue.front();
            if (first_failure >= 0 && i > first_failure) {
                queue.clear();
                break;
            }
            const QString host = origin(source.item(i).url);
            const auto http2 = http2_streams.constFind(host);
            const bool streams = http2 != http2_streams.constEnd();
            // One transfer first: a server that keeps one connection is not flooded, and its
            // answer tells whether its connection carries streams.
            const int allowed = !answered ? 1 : streams ? *http2 : cap;
            if (int(in_flight.size()) >= allowed) break;
            queue.pop_front();
            Segment &s = segments[i];
            if (!s.started) {
                s.started = true;
                lines[i] << QStringLiteral("正在下载第%1个分段").arg(i + 1);
                try {
                    if (source.prepare) source.prepare(i);
                } catch (const DownloadError &e) {
                    fail(i, e);
                    continue;
                }
            }
            // Asked after prepare: the file is open from then on, every attempt writes into it.
            const SegmentFetcher::Item item = source.item(i);
            net::Result refused;
            net::Request request(item.url);
            request.range_offset = item.range_offset;
            request.range_length = item.range_length;
            request.one_connection = streams;
            const int id = session.start_to_file(
                request, item.fd, [this, i](const net::Result &r) { ended(i, r); },
                [this, host](bool http2) { on_answer(host, http2); }, refused);
            if (id == 0) {
                settle(i, refused);
                continue;
            }
            in_flight.emplace(id, i);
        }
    }

    void on_answer(const QString &host, bool http2)
    {
        if (http2 && !http2_streams.contains(host)) http2_streams.insert(host, max_streams);
        if (answered) return;
        answered = true;
        launch();
    }

    void ended(int i, const net::Result &r)
    {
        for (auto it = in_flight.begin(); it != in_flight.end(); ++it)
            if (it->second == i) {
                in_flight.erase(it);
                break;
            }
        settle(i, r);
        flush();
        if (!over) launch();
        if (!over && in_flight.empty() && queue.empty()) finish();
    }

    void settle(int i, const net::Result &r)
    {
        Segment &s = segments[i];
        if (r.ok()) {
            try {
                // Runs inside the event loop: a refusal must become this segment's failure.
                if (source.accept) source.accept(i, r);
            } catch (const DownloadError &e) {
                fail(i, e);
                return;
            }
            s.done = true;
            proven.insert(origin(source.item(i).url));
        } else if (r.outcome == net::Outcome::aborted || stop_requested) {
            aborted = true;
            finish();
        } else if (r.timed_out()) {
            ++s.timeouts;
            const QString line = retry_line(s.timeouts);
            if (!line.isEmpty()) lines[i] << line;
            if (s.timeouts >= max_attempts)
                fail(i, transfer_failure(i, r));
            else
                queue.push_front(i);
        } else if (r.stream_limit > 0) {
            // Held back before any socket opened: the server's own stream limit is the cap.
            const QString host = origin(source.item(i).url);
            http2_streams[host] = std::min(http2_streams.value(host, max_streams), r.stream_limit);
            queue.insert(std::lower_bound(queue.begin(), queue.end(), i), i);
        } else if (r.connection_failed && cap > 1 && proven.contains(origin(source.item(i).url))) {
            // The host serves fewer connections than we opened: go on with the ones it keeps.
            --cap;
            queue.push_front(i);
        } else {
            fail(i, transfer_failure(i, r));
        }
    }

    DownloadError transfer_failure(int i, const net::Result &r) const
    {
        return DownloadError(
            failure_kind(r),
            QStringLiteral("segment %1 failed: %2").arg(source.item(i).url, r.reason), r.status);
    }

    void fail(int i, const DownloadError &error)
    {
        segments[i].failed = true;
        failures[i] = {error.reason(), error.kind(), error.status()};
        if (first_failure >= 0 && first_failure < i) return;
        first_failure = i;
        // Nothing past the failing segment is wanted any more.
        for (auto it = in_flight.begin(); it != in_flight.end();) {
            if (it->second > i) {
                session.cancel(it->first);
                it = in_flight.erase(it);
            } else {
                ++it;
            }
        }
        std::deque<int> kept;
        for (int q : queue)
            if (q <= i) kept.push_back(q);
        queue.swap(kept);
    }

    // Prints what a one-at-a-time fetch would have printed by now, in its order.
    void flush()
    {
        while (!over && frontier < segments.size()) {
            const Segment &s = segments[frontier];
            const auto waiting = lines.find(frontier);
            if (waiting != lines.end()) {
                for (const QString &line : waiting->second) console_line(line);
                lines.erase(waiting);
            }
            if (s.failed) {
                failed_at = frontier;
                finish();
                return;
            }
            if (!s.done) return;
            ++frontier;
            if (on_segment) on_segment(frontier, segments.size());
        }
        if (frontier == segments.size()) finish();
    }

    void finish()
    {
        if (over) return;
        over = true;
        loop.quit();
    }

    net::SegmentSession &session;
    const SegmentFetcher::Source &source;
    int &cap;
    QHash<QString, int> &http2_streams;
    const std::function<void(int, int)> &on_segment;
    const bool &stop_requested;

    QVector<Segment> segments;
    std::map<int, QStringList> lines;  // waiting until every earlier segment's lines are out
    std::map<int, Failure> failures;
    std::deque<int> queue;         // segment positions to start, retries first
    std::map<int, int> in_flight;  // transfer id -> segment position
    QSet<QString> proven;          // hosts that have answered on some connection
    QEventLoop loop;
    int frontier = 0;
    int first_failure = -1;
    int failed_at = -1;
    bool answered = false;
    bool aborted = false;
    bool over = false;
};

}  // namespace

QString retry_line(int timed_out_attempts)
{
    const int k = timed_out_attempts - 1;  // the first time-out prints nothing
    if (k < 1 || k > 5) return QString();
    return k == 1 ? QStringLiteral("Reloading for 1 time")
                  : QStringLiteral("Reloading for %1 times").arg(k);
}

SegmentFetcher::SegmentFetcher(net::SegmentSession &session) : session(session) {}

SegmentFetcher::End SegmentFetcher::run(const Source &source,
                                        const std::function<void(int, int)> &on_segment,
                                        const bool &stop_requested)
{
    if (stop_requested) throw DownloadAborted();
    Run run(session, source, cap, http2_streams, on_segment, stop_requested);
    return run.go();
}
