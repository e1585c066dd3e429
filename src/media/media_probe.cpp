#include "media/media_probe.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// A gap is measured from the end of the picture before it, which stays on the screen for
// its own time too: a pause of exactly the allowance still counts.
constexpr double frame_slack = 0.05;

}  // namespace

QString whole_lesson_problem(const MediaFacts &facts, double playlist_seconds,
                             int marked_discontinuities)
{
    if (facts.check_failed) return QStringLiteral("检查文件时出错");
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
