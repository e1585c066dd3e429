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

// Where a batch stands, for the time it still needs.
struct BatchLeft {
    qint64 lesson_bytes = 0;    // of the current lesson's segments done
    int segment = 0;            // segments of it done
    int segments = 0;           // of it in all
    qint64 lesson_arrived = 0;  // bytes of it received, partly fetched segments included
    int later = 0;              // lessons after it still to fetch
    int done_lessons = 0;       // lessons of the batch fetched so far
    qint64 done_bytes = 0;      // their bytes
    qint64 done_ms = 0;         // the time they took, each from its page to its check
};
// Bytes the batch still has to fetch: what is left of the current lesson (its size told by
// its segments so far), and the later lessons, each the size of those fetched so far (of
// the current one while none is); -1 while there is nothing to tell a size by.
qint64 batch_bytes_left(const BatchLeft &batch);
// Seconds the batch still needs at bytes_per_second: the current lesson's bytes, then each
// later lesson as long as one took so far (its page, playlist, join and check cost time the
// speed does not show) or as its bytes need at this speed, whichever is longer; -1 while
// there is nothing to tell by.
qint64 batch_seconds_left(const BatchLeft &batch, double bytes_per_second);
