#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <QElapsedTimer>
#include <cstdio>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32
// Nanoseconds the calling thread has run on a processor so far, in the scheduler's ticks
// (up to 16 ms).
inline qint64 thread_processor_ns()
{
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
    const auto ns = [](const FILETIME &f) {
        return qint64((quint64(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 100;
    };
    return ns(kernel) + ns(user);
}
#endif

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

// Nanoseconds the threads of process pid have waited for a processor so far, added up; -1
// once the process is gone.
inline qint64 run_queue_wait_ns(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR *dir = opendir(tasks.c_str());
    if (!dir) return -1;
    qint64 total = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::FILE *f = std::fopen((tasks + entry->d_name + "/schedstat").c_str(), "r");
        if (!f) continue;
        unsigned long long on_cpu = 0, waited = 0;
        if (std::fscanf(f, "%llu %llu", &on_cpu, &waited) == 2) total += qint64(waited);
        std::fclose(f);
    }
    closedir(dir);
    return total;
}

// OwnClock for another process: the wall clock less the time its threads stood ready while
// other programs had the processors. Its work and its sleeping count (a wake-up it never
// gets keeps it running); a busy machine, or a low priority, does not. Two of its threads
// kept waiting at once both count, so a starved program's clock may stand still or fall back.
class ProcessClock {
public:
    explicit ProcessClock(pid_t pid) : pid(pid)
    {
        wall.start();
        waited_at_start = qMax<qint64>(0, run_queue_wait_ns(pid));
    }
    qint64 elapsed() const
    {
        const qint64 waited = run_queue_wait_ns(pid);
        return (wall.nsecsElapsed() - (waited < 0 ? 0 : waited - waited_at_start)) / 1000000;
    }

private:
    pid_t pid;
    QElapsedTimer wall;
    qint64 waited_at_start = 0;
};
