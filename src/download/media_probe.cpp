#include "download/media_probe.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <limits>

#include "download/fd_io.h"
#include "download/media_reader.h"

namespace {

constexpr qint64 tick_interval_ms = 15;

}  // namespace

MediaFacts probe_media(int fd, const std::function<void()> &tick)
{
    QElapsedTimer clock;
    clock.start();
    const auto now_and_then = [&] {
        if (!tick || clock.elapsed() < tick_interval_ms) return;
        tick();
        clock.restart();
    };
    MediaFacts facts;
    MediaReader reader(fd, [&] {
        now_and_then();
        return true;
    });
    if (!reader.open()) return facts;
    facts.mpegts = reader.is_mpegts();

    double first = std::numeric_limits<double>::infinity();
    double last = -first;
    while (AVPacket *packet = reader.next_packet()) {
        if (reader.is_media(*packet)) {
            const MediaReader::Span span = reader.span_of(*packet);
            if (span.valid) {
                first = std::min(first, span.start);
                last = std::max(last, span.end);
            }
        }
        now_and_then();
    }
    if (last >= first) {
        facts.readable = true;
        facts.seconds = last - first;
    }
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
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}
