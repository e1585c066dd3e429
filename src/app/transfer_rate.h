#pragma once

#include <QString>
#include <QVector>

// A moving average of the download speed over the last few seconds.
class TransferRate {
public:
    explicit TransferRate(qint64 window_ms = 5000) : window(window_ms) {}

    void reset() { samples.clear(); }
    // Total bytes received by now_ms (a steady clock's reading); never decreasing.
    void add(qint64 now_ms, qint64 total_bytes);
    // Bytes per second over the window; 0 until it has seen half a second.
    double bytes_per_second() const;

private:
    struct Sample {
        qint64 ms;
        qint64 bytes;
    };
    qint64 window;
    QVector<Sample> samples;
};

// "850 KB", "3.2 MB", "1.1 GB".
QString size_text(qint64 bytes);
// "850 KB/s", "3.2 MB/s"; empty for no speed.
QString speed_text(double bytes_per_second);
// "剩余约 45 秒", "剩余约 2 分钟", "剩余约 1 小时 5 分钟"; empty for a negative time.
QString time_left_text(qint64 seconds);
