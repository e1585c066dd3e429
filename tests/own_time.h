#pragma once

#include <QElapsedTimer>
#include <cstdio>

// Nanoseconds the calling thread has waited for a processor so far, from the kernel's
// schedstat; 0 where the kernel does not tell.
inline qint64 run_queue_wait_ns()
{
    unsigned long long on_cpu = 0, waited = 0;
    std::FILE *f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f) return 0;
    const bool read = std::fscanf(f, "%llu %llu", &on_cpu, &waited) == 2;
    std::fclose(f);
    return read ? qint64(waited) : 0;
}

// The wall clock less the time this thread stood ready while other programs had the
// processors: what the program itself spent, working or waiting on a file or a socket. A
// busy machine does not stretch it; a blocking call does. Read it on the thread that
// started it.
class OwnClock {
public:
    void start()
    {
        wall.start();
        waited_at_start = run_queue_wait_ns();
    }
    bool isValid() const { return wall.isValid(); }
    qint64 elapsed_ns() const
    {
        return wall.nsecsElapsed() - (run_queue_wait_ns() - waited_at_start);
    }
    qint64 elapsed() const { return elapsed_ns() / 1000000; }

private:
    QElapsedTimer wall;
    qint64 waited_at_start = 0;
};
