#pragma once

#include <QElapsedTimer>
#include <QTimer>

// The longest time the event loop kept a 1 ms timer waiting while this object lived:
// about the longest a click, a repaint or a ready socket would have waited. (A zero
// timer would spin a processor that the work being measured needs.)
class LoopGap {
public:
    LoopGap()
    {
        clock.start();
        QObject::connect(&pass, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = qMax(longest, now - last);
            last = now;
        });
        pass.setTimerType(Qt::PreciseTimer);
        pass.start(1);
    }

    // The wait still running counts too: work done without ever returning to the loop
    // is one long wait.
    double longest_ms() const { return double(qMax(longest, clock.nsecsElapsed() - last)) / 1e6; }

private:
    QElapsedTimer clock;
    QTimer pass;
    qint64 last = 0;
    qint64 longest = 0;
};
