#include "media/helper/media_timeline.h"

#include <QElapsedTimer>
#include <algorithm>
#include <memory>

#include "media/helper/fd_io.h"
#include "media/helper/media_reader.h"

extern "C" {
#include <libavformat/avformat.h>
}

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

MediaFacts read_media(int fd, const std::function<bool()> &tick, GrowingFile *growing)
{
    MediaReader reader(fd, tick);
    reader.follow(growing);
    if (!reader.open()) return {};
    MediaTimeline timeline;
    while (AVPacket *packet = reader.next_packet()) {
        timeline.add(reader, *packet);
        if (!tick()) break;
    }
    MediaFacts facts = timeline.facts();
    facts.mpegts = reader.is_mpegts();
    return facts;
}
