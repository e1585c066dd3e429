#include "download/segment_fetcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <vector>

#include "base/download_error.h"
#include "download/console.h"
#include "download/host_limits.h"
#include "download/try_again.h"
#include "net/segment_session.h"

namespace {

constexpr int max_attempts = 6;
// Times one segment waits out a Retry-After of a host busy with it alone, before the busy
// answer ends the lesson.
constexpr int max_busy_waits = 3;

}  // namespace

// One lesson's run: which segment stands where, and what is still to be printed.
class SegmentFetcher::Run {
public:
    Run(net::SegmentSession &session, const SegmentFetcher::Source &source, HostLimits &hosts,
        LineWatch *line, const std::function<void(int, int)> &on_segment,
        const bool &stop_requested)
        : session(session),
          source(source),
          hosts(hosts),
          line(line),
          on_segment(on_segment),
          stop_requested(stop_requested),
          segments(source.count)
    {
        for (int i = 0; i < source.count; ++i) {
            if (source.kept && source.kept(i)) {
                segments[i].started = segments[i].done = true;
                if (source.announce) lines[i] << QStringLiteral("正在下载第%1个分段").arg(i + 1);
                continue;
            }
            queue.push_back(i);
        }
        held.setSingleShot(true);
        QObject::connect(&held, &QTimer::timeout, [this] { advance(); });
        judging.setSingleShot(true);
        QObject::connect(&judging, &QTimer::timeout, [this] { judge(); });
        making_room.setSingleShot(true);
        QObject::connect(&making_room, &QTimer::timeout, [this] { wait_for_room(); });
        if (source.room)
            session.on_short_of_room([this](int id) {
                paused.push_back(id);
                room_wanted();
            });
    }

    SegmentFetcher::End go()
    {
        advance();
        if (!over) loop.exec();
        held.stop();
        judging.stop();
        making_room.stop();
        session.on_short_of_room({});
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

    int in_host(const QString &host) const
    {
        int n = 0;
        for (const auto &entry : in_flight) n += entry.second.host == host ? 1 : 0;
        return n;
    }

private:
    // Kept small: a long lesson holds one for every segment.
    struct Segment {
        bool started = false;
        bool done = false;
        bool failed = false;
        quint8 timeouts = 0;
        quint8 busy_waits = 0;
        quint8 cuts = 0;
        quint8 server_errors = 0;
    };
    struct Failure {
        QString reason;
        FailureKind kind = FailureKind::other;
        long status = 0;
    };
    // A failure that may be the line being down, until the line is looked at.
    struct Suspect {
        int position = 0;
        net::Result result;
        bool crowded = false;
        int others = 0;
    };
    struct Flight {
        int position = 0;
        QString host;
        // Others of its host were in flight before its answer came: it asked for one more
        // at once. (A transfer that has its answer does not count others started after.)
        bool crowded = false;
        bool answered = false;
        // > 0: the host's cap, which its transfers in flight have filled since this one
        // started; its rate then tells whether more connections carry more.
        int level = 0;
        HostLimits::Clock::time_point started;
    };

    void launch()
    {
        if (stop_requested) {
            aborted = true;
            finish();
            return;
        }
        while (!over && !queue.empty() && !holding()) {
            const int i = queue.front();
            if (first_failure >= 0 && i > first_failure) {
                queue.clear();
                break;
            }
            const QString host = HostLimits::host_of(source.item(i).url);
            // One transfer first: a server that keeps one connection is not flooded, and its
            // answer tells whether its connection carries streams (unless one already did,
            // in this lesson or an earlier one).
            const int sharing = in_host(host);
            const bool known = answered || hosts.has_answered(host) || hosts.is_http2(host);
            if (sharing >= (known ? hosts.cap_of(host) : 1)) break;
            if (hold_until(host)) break;
            queue.pop_front();
            Segment &s = segments[i];
            if (!s.started) {
                s.started = true;
                if (source.announce) lines[i] << QStringLiteral("正在下载第%1个分段").arg(i + 1);
                try {
                    if (source.prepare) source.prepare(i);
                } catch (const DownloadError &e) {
                    fail(i, e);
                    continue;
                }
            }
            // Asked after prepare: the file is open from then on, every attempt writes into it.
            const SegmentFetcher::Item item = source.item(i);
            if (source.ahead && !item.in_memory && hand_over(i, host)) continue;
            net::Result refused;
            net::Request request(item.url);
            request.range_offset = item.range_offset;
            request.range_length = item.range_length;
            request.one_connection = hosts.is_http2(host);
            request.hold_on_full_disk = bool(source.room) && !item.in_memory;
            const auto done = [this, i](const net::Result &r) { ended(i, r); };
            const auto answer = [this, i, host](bool http2) { on_answer(i, host, http2); };
            const int id = item.in_memory
                               ? session.start_fetch(request, done, answer, refused)
                               : session.start_to_file(request, item.fd, done, answer, refused);
            if (id == 0) {
                settle(i, refused, false, 0);
                continue;
            }
            for (auto &entry : in_flight)
                if (entry.second.host == host && !entry.second.answered)
                    entry.second.crowded = true;
            Flight flight{i, host, sharing > 0, false, 0, {}};
            flight.started = HostLimits::Clock::now();
            if (sharing + 1 == hosts.cap_of(host) && !hosts.is_http2(host))
                flight.level = sharing + 1;
            in_flight.emplace(id, flight);
        }
    }

    // Segment i fetched ahead: its transfer or its answer taken; false when there is none.
    bool hand_over(int i, const QString &host)
    {
        std::optional<net::Result> ready;
        const int id = source.ahead(
            i, [this, i](const net::Result *r) { came_ahead(i, r); }, ready);
        if (id != 0) {
            in_flight.emplace(id, Flight{i, host, false, true, 0, HostLimits::Clock::now()});
            return true;
        }
        if (!ready) return false;
        settle(i, *ready, false, 0);
        return true;
    }

    // A null answer: what came ahead is of no use, and the site is asked as for any segment.
    void came_ahead(int i, const net::Result *r)
    {
        if (r) {
            ended(i, *r);
            return;
        }
        for (auto it = in_flight.begin(); it != in_flight.end(); ++it)
            if (it->second.position == i) {
                in_flight.erase(it);
                break;
            }
        queue.insert(std::lower_bound(queue.begin(), queue.end(), i), i);
        advance();
    }

    // Whether the host asked for a pause that is not over; launches again when it is.
    bool hold_until(const QString &host)
    {
        const auto wait = hosts.free_at(host) - HostLimits::Clock::now();
        if (wait <= HostLimits::Clock::duration::zero()) return false;
        // Looked at again often enough that a stop is not kept waiting.
        if (!held.isActive())
            held.start(int(
                std::min<qint64>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 50)));
        return true;
    }

    void on_answer(int i, const QString &host, bool http2)
    {
        if (http2) hosts.answered_over_http2(host);
        hosts.answered(host);
        for (auto &entry : in_flight)
            if (entry.second.position == i) entry.second.answered = true;
        if (answered) return;
        answered = true;
        launch();
    }

    void ended(int i, const net::Result &r)
    {
        Flight flight;
        for (auto it = in_flight.begin(); it != in_flight.end(); ++it)
            if (it->second.position == i) {
                flight = it->second;
                in_flight.erase(it);
                break;
            }
        if (flight.level > 0 && r.ok() && !r.opened_connection)
            hosts.measured(flight.host, flight.level, r.body_bytes,
                           HostLimits::Clock::now() - flight.started);
        settle(i, r, flight.crowded, in_host(flight.host));
        advance();
        // Nothing took its place: the others no longer run with the host's cap filled.
        if (in_host(flight.host) < hosts.cap_of(flight.host))
            for (auto &entry : in_flight)
                if (entry.second.host == flight.host) entry.second.level = 0;
    }

    // Prints what is due, starts what may start, and ends the run when nothing is left.
    void advance()
    {
        flush();
        if (!over) launch();
        flush();
        if (!over) tell_last_started();
        if (!over && in_flight.empty() && !held.isActive() && !holding()) finish();
    }

    void tell_last_started()
    {
        if (told_last || !source.last_started || !queue.empty() || first_failure >= 0 || holding())
            return;
        // Only a free connection: the host is not asked for more at once than it is given.
        if (!in_flight.empty() &&
            int(in_flight.size()) >= hosts.cap_of(in_flight.begin()->second.host))
            return;
        told_last = true;
        source.last_started();
    }

    bool holding() const
    {
        return !suspects.empty() || waiting_line || !short_of_room.empty() || !paused.empty() ||
               waiting_room;
    }

    void room_wanted()
    {
        if (!waiting_room && !making_room.isActive()) making_room.start(0);
    }

    // The transfers paused on the full disk go on writing; those the disk turns away again
    // wait for the next round.
    void resume_paused()
    {
        std::vector<int> waiting;
        waiting.swap(paused);
        for (int id : waiting)
            if (in_flight.count(id) && !session.resume_writing(id)) paused.push_back(id);
        if (!paused.empty()) room_wanted();
    }

    // The disk stayed full past the bound: each paused transfer's segment fails for it.
    void fail_paused()
    {
        std::vector<int> waiting;
        waiting.swap(paused);
        net::Result full;
        full.os_error = ENOSPC;
        full.reason = QStringLiteral("cannot write the file");
        for (int id : waiting) {
            const auto it = in_flight.find(id);
            if (it == in_flight.end()) continue;
            const int position = it->second.position;
            session.cancel(id);
            in_flight.erase(it);
            settle_now(position, full, false, 0);
        }
    }

    // Waits, once the event loop is back at this run, until the disk has room for the
    // segments whose files met it full; they are fetched again then, into the same files.
    void wait_for_room()
    {
        if (over || (short_of_room.empty() && paused.empty())) return;
        waiting_room = true;
        if (!room_held.isValid()) room_held.start();
        bool again = false;
        try {
            again = source.room(room_held.elapsed());
        } catch (const DownloadAborted &) {
            aborted = true;
        }
        waiting_room = false;
        std::vector<Suspect> waited;
        waited.swap(short_of_room);
        if (over) return;
        if (aborted || stop_requested) {
            aborted = true;
            finish();
            return;
        }
        for (const Suspect &s : waited) {
            if (first_failure >= 0 && s.position > first_failure) continue;
            if (again)
                queue.insert(std::lower_bound(queue.begin(), queue.end(), s.position), s.position);
            else
                settle_now(s.position, s.result, s.crowded, s.others);
        }
        if (again)
            resume_paused();
        else
            fail_paused();
        advance();
    }

    // Looks at the line once the event loop is back at this run: the wait must not run
    // inside the report of a transfer's end.
    void judge()
    {
        if (over || suspects.empty()) return;
        waiting_line = true;
        const LineWatch::Verdict verdict = line->wait_out(
            source.item(suspects.front().position).url, [this] { return stop_requested; });
        waiting_line = false;
        std::vector<Suspect> judged;
        judged.swap(suspects);
        if (over) return;
        if (verdict == LineWatch::Verdict::stopped || stop_requested) {
            aborted = true;
            finish();
            return;
        }
        if (verdict == LineWatch::Verdict::back) {
            // The connections it cut went with the line, not with a host taking fewer.
            hosts.forget_slowing(HostLimits::host_of(source.item(judged.front().position).url));
        }
        for (const Suspect &s : judged) {
            if (first_failure >= 0 && s.position > first_failure) continue;
            // Refused, then reached: the host was away for a moment.
            const bool refused_then_reached = verdict == LineWatch::Verdict::not_out &&
                                              !s.result.timed_out() &&
                                              ++segments[s.position].cuts < cut_attempts;
            if (verdict == LineWatch::Verdict::back || refused_then_reached)
                queue.insert(std::lower_bound(queue.begin(), queue.end(), s.position), s.position);
            else
                settle_now(s.position, s.result, s.crowded, s.others);
        }
        advance();
    }

    // crowded: others of the host ran beside the transfer before its answer came; others of
    // them are still in flight.
    void settle(int i, const net::Result &r, bool crowded, int others)
    {
        // A failure to connect at all may be the line; a cut is what a busy host does too,
        // and so is a refusal beside others of its host (slowed down below).
        const bool crowding = crowded && HostLimits::is_crowding_sign(r) && !r.timed_out();
        if (!r.ok() && source.room && failure_kind(r) == FailureKind::disk_full) {
            short_of_room.push_back({i, r, crowded, others});
            room_wanted();
        } else if (no_connection(r) && !crowding)
            suspect(i, r, crowded, others);
        else
            settle_now(i, r, crowded, others);
    }

    // Looks at the line before the failure counts, when there is a line to look at.
    void suspect(int i, const net::Result &r, bool crowded, int others)
    {
        if (!line || stop_requested) {
            settle_now(i, r, crowded, others);
            return;
        }
        suspects.push_back({i, r, crowded, others});
        if (!waiting_line && !judging.isActive()) judging.start(0);
    }

    void settle_now(int i, const net::Result &r, bool crowded, int others)
    {
        Segment &s = segments[i];
        // A host that said busy is given no more connections for the batch.
        if (HostLimits::is_busy(r)) hosts.settle(HostLimits::host_of(source.item(i).url));
        if (r.ok()) {
            try {
                // Runs inside the event loop: a refusal must become this segment's failure.
                if (source.accept) source.accept(i, r);
            } catch (const DownloadError &e) {
                fail(i, e);
                return;
            } catch (const DownloadAborted &) {
                // Stopped while a write of it waited for room.
                aborted = true;
                finish();
                return;
            }
            s.done = true;
            room_held.invalidate();  // the disk takes segments again
        } else if (r.outcome == net::Outcome::aborted || stop_requested) {
            aborted = true;
            finish();
        } else if (r.timed_out()) {
            ++s.timeouts;
            const QString line = retry_line(s.timeouts);
            if (source.announce && !line.isEmpty()) lines[i] << line;
            if (s.timeouts >= source.attempts)
                fail(i, transfer_failure(i, r));
            else
                queue.push_front(i);
        } else if (r.stream_limit > 0) {
            // Held back before any socket opened: the server's own stream limit is the cap.
            hosts.hold_to_streams(HostLimits::host_of(source.item(i).url), r.stream_limit);
            queue.insert(std::lower_bound(queue.begin(), queue.end(), i), i);
        } else if (crowded && HostLimits::is_crowding_sign(r)) {
            // The host serves fewer at once than we asked: fewer from now on, at once;
            // never fail for it.
            hosts.slow_down(HostLimits::host_of(source.item(i).url), others);
            queue.push_front(i);
        } else if (was_cut(r) && ++s.cuts < cut_attempts) {
            // Nothing says the host is crowded: asked again at once, and a host that has gone
            // shows itself by refusing the new connection.
            queue.push_front(i);
        } else if (HostLimits::is_busy(r) && r.retry_after_ms > 0 &&
                   s.busy_waits < max_busy_waits) {
            // Busy with this one alone: wait as long as the host asks, then ask again.
            ++s.busy_waits;
            hosts.hold_back(HostLimits::host_of(source.item(i).url), r.retry_after_ms);
            queue.push_front(i);
        } else if (is_server_error(r.status) && !HostLimits::is_busy(r) &&
                   server_error_pause_ms(s.server_errors + 1) >= 0) {
            // The host takes nothing new until its pause is over; each error doubles it.
            ++s.server_errors;
            hosts.hold_back(HostLimits::host_of(source.item(i).url),
                            server_error_pause_ms(s.server_errors));
            queue.push_front(i);
        } else {
            fail(i, transfer_failure(i, r));
        }
    }

    DownloadError transfer_failure(int i, const net::Result &r) const
    {
        if (source.failure) return source.failure(i, r);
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
            if (it->second.position > i) {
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
    HostLimits &hosts;
    LineWatch *line;
    const std::function<void(int, int)> &on_segment;
    const bool &stop_requested;

    QVector<Segment> segments;
    std::map<int, QStringList> lines;  // waiting until every earlier segment's lines are out
    std::map<int, Failure> failures;
    std::deque<int> queue;            // segment positions to start, retries first
    std::map<int, Flight> in_flight;  // by transfer id
    QTimer held;                      // a host's pause, after which launching goes on
    std::vector<Suspect> suspects;
    QTimer judging;
    bool waiting_line = false;
    std::vector<Suspect> short_of_room;  // their files met a full disk; fetched again
    std::vector<int> paused;             // transfers paused on a full disk, by id
    QTimer making_room;
    QElapsedTimer room_held;  // since the disk was found full, until a segment lands again
    bool waiting_room = false;
    QEventLoop loop;
    int frontier = 0;
    int first_failure = -1;
    int failed_at = -1;
    bool answered = false;
    bool told_last = false;
    bool aborted = false;
    bool over = false;
};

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
    Run run(session, source, hosts, line, on_segment, stop_requested);
    struct Active {
        const Run *&at;
        ~Active() { at = nullptr; }
    } active_now{active};
    active = &run;
    return run.go();
}

int SegmentFetcher::free_for(const QString &host) const
{
    // A host not heard from yet gets one transfer, as a lesson's first round does.
    const bool known = hosts.has_answered(host) || hosts.is_http2(host);
    const int cap = known ? hosts.cap_of(host) : 1;
    return std::max(0, cap - (active ? active->in_host(host) : 0));
}
