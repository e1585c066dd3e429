#include "media/media_probe.h"

#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "media/fd_io.h"
#include "media/media_reader.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr qint64 tick_interval_ms = 15;
// A gap is measured from the end of the picture before it, which stays on the screen for
// its own time too: a pause of exactly the allowance still counts.
constexpr double frame_slack = 0.05;

// tick every tick_interval_ms at most, for a reader's tick.
std::function<bool()> now_and_then(const std::function<void()> &tick)
{
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    return [clock, tick] {
        if (tick && clock->elapsed() >= tick_interval_ms) {
            tick();
            clock->restart();
        }
        return true;
    };
}

}  // namespace

void MediaTimeline::add(const MediaReader &reader, AVPacket &p)
{
    if (!reader.is_media(p)) return;
    const int64_t raw = p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
    if (raw == AV_NOPTS_VALUE) return;
    const AVStream *stream = reader.format()->streams[p.stream_index];
    const double unit = av_q2d(stream->time_base);
    if (unit <= 0) return;
    if (size_t(p.stream_index) >= tracks.size()) tracks.resize(size_t(p.stream_index) + 1);
    Track &t = tracks[size_t(p.stream_index)];
    if (video < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = p.stream_index;

    const int64_t step = std::max<int64_t>(t.last_duration, 1);
    int64_t dts = raw + t.offset;
    if (t.seen) {
        const int64_t expected = t.last_dts + step;
        const double ahead = double(dts - expected) * unit;
        if (dts <= t.last_dts || ahead > jump_seconds) {
            t.offset += expected - dts;
            dts = expected;
            ++t.jumps;
        }
    }
    if (p.dts != AV_NOPTS_VALUE) p.dts += t.offset;
    if (p.pts != AV_NOPTS_VALUE) p.pts += t.offset;
    // From one picture to the next: how long the last one stays on the screen.
    if (t.seen && p.stream_index == video && double(dts - t.last_dts) * unit >= gap_seconds &&
        int(gaps.size()) < most_gaps)
        gaps.push_back({double(t.last_dts + step) * unit, double(dts) * unit});
    t.seen = true;
    t.last_dts = dts;
    if (p.duration > 0) t.last_duration = p.duration;

    const int64_t ts = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    first = std::min(first, double(ts) * unit);
    last = std::max(last, double(ts + std::max<int64_t>(p.duration, 0)) * unit);
}

MediaFacts MediaTimeline::facts() const
{
    MediaFacts facts;
    if (last >= first) {
        facts.readable = true;
        facts.seconds = last - first;
        for (const Track &t : tracks)
            facts.discontinuities = std::max(facts.discontinuities, t.jumps);
        for (const MediaGap &gap : gaps)
            facts.gaps.push_back({std::max(0.0, gap.from - first), gap.to - first});
    }
    return facts;
}

MediaFacts probe_media(int fd, const std::function<void()> &tick, GrowingFile *growing)
{
    const std::function<bool()> pace = now_and_then(tick);
    MediaReader reader(fd, pace);
    reader.follow(growing);
    if (!reader.open()) return {};
    MediaTimeline timeline;
    while (AVPacket *packet = reader.next_packet()) {
        timeline.add(reader, *packet);
        pace();
    }
    MediaFacts facts = timeline.facts();
    facts.mpegts = reader.is_mpegts();
    return facts;
}

QString whole_lesson_problem(const MediaFacts &facts, double playlist_seconds,
                             int marked_discontinuities)
{
    if (!facts.readable) return QStringLiteral("文件无法读取为视频");
    const double allowed = std::max(2.0, 0.02 * playlist_seconds);
    if (std::fabs(facts.seconds - playlist_seconds) > allowed)
        return QStringLiteral("视频时长 %1，播放列表为 %2，文件可能不完整")
            .arg(clock_text(facts.seconds), clock_text(playlist_seconds));
    // A clock that starts anew where the playlist says nothing of it: parts of the lesson
    // may be another lesson's, or come twice.
    if (facts.discontinuities > marked_discontinuities)
        return QStringLiteral("视频的时间有 %1 处跳变，播放列表中没有标明，文件内容可能有误")
            .arg(facts.discontinuities - marked_discontinuities);
    QStringList holes;
    for (const MediaGap &gap : facts.gaps)
        if (gap.to - gap.from + frame_slack > allowed)
            holes << QStringLiteral("第 %1–%2 秒").arg(clock_text(gap.from), clock_text(gap.to));
    if (holes.isEmpty()) return QString();
    return holes.join(QStringLiteral("、")) + QStringLiteral("没有画面");
}

QString clock_text(double seconds)
{
    const qint64 s = qint64(std::llround(std::max(0.0, seconds)));
    if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}
