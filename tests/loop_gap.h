#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include "own_time.h"

// The longest time the event loop kept a 1 ms timer waiting while this object lived:
// about the longest a click, a repaint or a ready socket would have waited. (A zero
// timer would spin a processor that the work being measured needs.) longest_ms() is the
// wall clock's, what a person would have seen; longest_own_ms() leaves out the time the
// thread stood ready while other programs had the processors, so a busy machine does not
// stretch it while work or a blocking call on the loop's thread still does.
class LoopGap {
public:
    LoopGap()
    {
        clock.start();
        last_waited = waited_ns();
        QObject::connect(&pass, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 waited = waited_ns();
            longest = qMax(longest, now - last);
            longest_own = qMax(longest_own, now - last - (waited - last_waited));
            last = now;
            last_waited = waited;
        });
        pass.setTimerType(Qt::PreciseTimer);
        pass.start(1);
    }

    // The wait still running counts too: work done without ever returning to the loop
    // is one long wait.
    double longest_ms() const { return double(qMax(longest, clock.nsecsElapsed() - last)) / 1e6; }
    double longest_own_ms() const
    {
        const qint64 running = clock.nsecsElapsed() - last - (waited_ns() - last_waited);
        return double(qMax(longest_own, running)) / 1e6;
    }

private:
    // Windows tells no thread its wait for a processor (and under Wine the kernel's file
    // is opened by the wineserver, so it tells one of that server's threads): there the
    // time off a processor stands in, and the own gaps are the loop thread's processor
    // time. A busy machine cannot stretch them; a blocking call on the loop no longer counts.
    qint64 waited_ns() const
    {
#ifdef _WIN32
        return clock.nsecsElapsed() - thread_processor_ns();
#else
        return run_queue_wait_ns();
#endif
    }

    QElapsedTimer clock;
    QTimer pass;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 last_waited = 0;
    qint64 longest_own = 0;
};
