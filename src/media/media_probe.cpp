#include "media/media_probe.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "media/fd_io.h"
#include "media/media_reader.h"

namespace {

constexpr qint64 tick_interval_ms = 15;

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

void MediaSpan::add(const MediaReader &reader, const AVPacket &packet)
{
    if (!reader.is_media(packet)) return;
    const MediaReader::Span span = reader.span_of(packet);
    if (!span.valid) return;
    first = std::min(first, span.start);
    last = std::max(last, span.end);
}

MediaFacts MediaSpan::facts() const
{
    MediaFacts facts;
    if (last >= first) {
        facts.readable = true;
        facts.seconds = last - first;
    }
    return facts;
}

MediaFacts probe_media(int fd, const std::function<void()> &tick, GrowingFile *growing)
{
    const std::function<bool()> pace = now_and_then(tick);
    MediaReader reader(fd, pace);
    reader.follow(growing);
    if (!reader.open()) return {};
    MediaSpan span;
    while (AVPacket *packet = reader.next_packet()) {
        span.add(reader, *packet);
        pace();
    }
    MediaFacts facts = span.facts();
    facts.mpegts = reader.is_mpegts();
    return facts;
}

QString whole_lesson_problem(const MediaFacts &facts, double playlist_seconds)
{
    if (!facts.readable) return QStringLiteral("文件无法读取为视频");
    const double allowed = std::max(2.0, 0.02 * playlist_seconds);
    if (std::fabs(facts.seconds - playlist_seconds) <= allowed) return QString();
    return QStringLiteral("视频时长 %1，播放列表为 %2，文件可能不完整")
        .arg(clock_text(facts.seconds), clock_text(playlist_seconds));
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
