// Start-up of the window's process: from the exec of a fresh process to its first window
// on the screen, and the memory it holds then (before any lesson), with the libraries it
// loaded. Runs itself as the fresh process, a number of times; prints the median.
//   bench_startup [runs]
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_korvane.h"
#include "fakesite/scripted_dialogs.h"
#include "ui/no_opengl.h"

// Measures start-up across two processes that share one clock. The parent reads the time, spawns
// its own executable with that reading as an argument, and takes back one line of three numbers
// through a pipe: milliseconds, resident kB and library count. The child builds the window, prints
// that line from the event loop and exits at once. The parent runs the children one after another,
// then sorts the figures for the medians.
extern char **environ;

namespace {

// The monotonic clock is system-wide, so the child can subtract a reading its parent took.
long long now_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

// Skips one character past the name, so "VmRSS:" also drops the tab after it. The "?" returned on
// failure is no number, so the parent's sscanf stops there and the benchmark exits with 1.
QByteArray status_field(const char *name)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return "?";
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name)) return line.mid(int(qstrlen(name)) + 1).trimmed();
    return "?";
}

// A library is mapped in several segments, one line each; the set counts its path once.
int mapped_libraries()
{
    QFile f(QStringLiteral("/proc/self/maps"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    QSet<QByteArray> names;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const int at = line.indexOf('/');
        if (at >= 0 && line.contains(".so")) names.insert(line.mid(at));
    }
    return names.size();
}

int child(long long started_us)
{
    int argc = 1;
    char name[] = "bench_startup";
    char *argv[] = {name, nullptr};
    NoOpenGL no_opengl;  // as the program starts
    QApplication app(argc, argv);
    ScriptedDialogs dialogs;
    MainKorvane window;
    window.set_dialogs(&dialogs);
    window.show();
    no_opengl.drop();
    // The first turn of the loop after show() paints the window.
    QTimer::singleShot(0, [&] {
        std::printf("%lld %s %d\n", (now_us() - started_us) / 1000,
                    status_field("VmRSS:").replace(" kB", "").constData(), mapped_libraries());
        // _exit flushes no stdio buffers, and stdout is a pipe here, so the line would be lost
        // without this.
        std::fflush(stdout);
        _exit(0);
    });
    return app.exec();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--child") return child(std::atoll(argv[2]));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir config;
    // Set before the spawns, because the children inherit it through environ.
    setenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()).constData(), 1);
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<long long> ms, rss;
    int libraries = 0;
    for (int i = 0; i < runs; ++i) {
        int out[2];
        if (pipe(out) != 0) return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string started = std::to_string(now_us());
        char child_flag[] = "--child";
        std::vector<char> when(started.begin(), started.end());
        when.push_back('\0');
        char *child_argv[] = {argv[0], child_flag, when.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, child_argv, environ) != 0)
            return 1;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end still open, read would wait forever on a child that died
        // without printing.
        close(out[1]);
        char buffer[256] = {};
        // One byte stays zero, terminating the text for sscanf.
        const ssize_t n = read(out[0], buffer, sizeof buffer - 1);
        close(out[0]);
        waitpid(pid, nullptr, 0);
        long long m = 0, r = 0;
        if (n <= 0 || std::sscanf(buffer, "%lld %lld %d", &m, &r, &libraries) != 3) return 1;
        ms.push_back(m);
        rss.push_back(r);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(rss.begin(), rss.end());
    std::printf("start-up to the first window: median %lld ms (%lld-%lld) over %d runs\n",
                ms[ms.size() / 2], ms.front(), ms.back(), runs);
    std::printf("resident at the first window (VmRSS): median %lld kB; shared libraries %d\n",
                rss[rss.size() / 2], libraries);
    return 0;
}
