#include "app/transfer_rate.h"

#include <QtMath>

void TransferRate::add(qint64 now_ms, qint64 total_bytes)
{
    samples.append({now_ms, total_bytes});
    // Keep one sample at or before the window's start, so the span covers the window.
    while (samples.size() > 2 && samples[1].ms <= now_ms - window) samples.removeFirst();
}

double TransferRate::bytes_per_second() const
{
    if (samples.size() < 2) return 0;
    const Sample &first = samples.first();
    const Sample &last = samples.last();
    const qint64 span = last.ms - first.ms;
    if (span < 500) return 0;
    return double(last.bytes - first.bytes) * 1000.0 / double(span);
}

QString size_text(qint64 bytes)
{
    constexpr double kb = 1024.0;
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(qMax<qint64>(0, qRound64(bytes / kb)));
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(bytes / (kb * kb), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(bytes / (kb * kb * kb), 0, 'f', 1);
}

QString speed_text(double bytes_per_second)
{
    if (!(bytes_per_second > 0)) return QString();
    return size_text(qint64(bytes_per_second)) + QStringLiteral("/s");
}

QString time_left_text(qint64 seconds)
{
    if (seconds < 0) return QString();
    // Counting down in steps of five reads calmer than every second.
    const qint64 fives = qMax<qint64>(5, (seconds + 4) / 5 * 5);
    if (fives < 60) return QStringLiteral("剩余约 %1 秒").arg(fives);
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60) return QStringLiteral("剩余约 %1 分钟").arg(minutes);
    return QStringLiteral("剩余约 %1 小时 %2 分钟").arg(minutes / 60).arg(minutes % 60);
}

qint64 batch_bytes_left(const BatchLeft &b)
{
    if (b.segment <= 0 || b.segments <= 0) return -1;
    const double lesson_total = double(b.lesson_bytes) / b.segment * b.segments;
    const double lesson_left =
        qMax(lesson_total - double(qMax(b.lesson_arrived, b.lesson_bytes)), 0.0);
    const double later_each =
        b.done_lessons > 0 ? double(b.done_bytes) / b.done_lessons : lesson_total;
    return qint64(lesson_left + later_each * qMax(b.later, 0) + 0.5);
}

qint64 batch_seconds_left(const BatchLeft &b, double bytes_per_second)
{
    if (!(bytes_per_second > 0)) return -1;
    const qint64 bytes = batch_bytes_left(b);
    if (bytes < 0) return -1;
    if (b.done_lessons <= 0 || b.later <= 0) return qint64(double(bytes) / bytes_per_second + 0.5);
    const double later_each = double(b.done_bytes) / b.done_lessons;
    const double lesson_left = double(bytes) - later_each * b.later;
    const double each_s =
        qMax(double(b.done_ms) / 1000.0 / b.done_lessons, later_each / bytes_per_second);
    return qint64(lesson_left / bytes_per_second + each_s * b.later + 0.5);
}
