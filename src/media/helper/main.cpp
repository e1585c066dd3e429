// korvane-media: reads one saved lesson for korvane in a process of its own, so that
// whatever the bytes make of the demuxers stays here, and a crash or a stall ends here.
//
//   korvane-media check SLICE_MS     fd 3: the lesson, read as it grows
//   korvane-media convert SLICE_MS   fd 3: the lesson, fd 4: the MP4 to write
//
// Standard input brings "grew N" (the lesson now holds N bytes) and "complete N" (it is
// whole at N bytes; for a conversion, the first line); standard output takes
// "progress F", then "facts ..." and/or "outcome ..." or "fail ERRNO W|R TEXT", "timeout".
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "media/helper/growing_file.h"
#include "media/helper/media_timeline.h"
#include "media/helper/remux.h"
#include "media/media_deadline.h"

namespace {

constexpr int lesson_fd = 3;
constexpr int mp4_fd = 4;
constexpr int background_nice = 19;

std::mutex out_mutex;

void say(const QByteArray &line)
{
    const std::lock_guard<std::mutex> lock(out_mutex);
    const QByteArray whole = line + '\n';
    for (qsizetype at = 0; at < whole.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, whole.constData() + at, size_t(whole.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(3);  // the window is gone
        at += n;
    }
}

QByteArray facts_line(const MediaFacts &f)
{
    QByteArray line =
        "facts " + QByteArray::number(int(f.readable)) + ' ' + QByteArray::number(int(f.mpegts)) +
        ' ' + QByteArray::number(f.seconds, 'g', 17) + ' ' + QByteArray::number(f.discontinuities) +
        ' ' + QByteArray::number(qulonglong(f.gaps.size()));
    for (const MediaGap &g : f.gaps)
        line += ' ' + QByteArray::number(g.from, 'g', 17) + ' ' + QByteArray::number(g.to, 'g', 17);
    return line;
}

// What the window says on standard input.
class Control {
public:
    Control() { clock.start(); }

    // Reads one line and acts on it; false at the end of the input (the window closed it:
    // it wants nothing more).
    bool read_line()
    {
        std::string line;
        for (char c;;) {
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            if (c == '\n') break;
            if (line.size() < 64) line += c;
        }
        const bool complete = line.rfind("complete ", 0) == 0;
        if (complete || line.rfind("grew ", 0) == 0) {
            const qint64 size = std::strtoll(line.c_str() + line.find(' ') + 1, nullptr, 10);
            file.grew_to(size);
            if (complete) {
                deadline_ms = clock.elapsed() + media_deadline_ms(size);
                file.complete();
            }
        }
        return true;
    }

    // Follows the input on a thread of its own while the lesson is read.
    void follow()
    {
        std::thread([this] {
            while (read_line()) {
            }
            if (!file.is_complete()) file.cancel();
        }).detach();
    }

    bool past_deadline() const
    {
        const qint64 d = deadline_ms.load();
        return d >= 0 && clock.elapsed() > d;
    }

    GrowingFile file;

private:
    QElapsedTimer clock;
    std::atomic<qint64> deadline_ms{-1};  // set once the lesson is whole
};

}  // namespace

int main(int argc, char **argv)
{
    // Nothing but what the window handed over, and nothing to leave behind.
    closefrom(mp4_fd + 1);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 3;
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::signal(SIGPIPE, SIG_IGN);

    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const int slice_ms = std::max(0, std::atoi(argv[2]));
    const char *fault = std::getenv("KORVANE_MEDIA_TEST_FAULT");
    const std::string test_fault = fault ? fault : "";

    Control control;
    bool timed_out = false;
    if (mode == "check") {
        // Spare processor time only while the lesson is fetched (inherited by the threads
        // started after this; the window raises it back once the lesson is whole).
        setpriority(PRIO_PROCESS, 0, background_nice);
        control.follow();
        QElapsedTimer since;
        since.start();
        const auto tick = [&] {
            if (control.past_deadline()) timed_out = true;
            if (test_fault == "hang")
                for (;;) pause();
            if (test_fault == "crash" && control.file.is_complete()) std::abort();
            return !timed_out;
        };
        const MediaFacts facts = read_media(lesson_fd, tick, &control.file);
        if (timed_out) {
            say("timeout");
            return 1;
        }
        // A verdict reached early (no container of ours) is given once the lesson is whole.
        control.file.wait_past(std::numeric_limits<qint64>::max());
        if (!control.file.is_complete()) return 1;  // given up: nobody waits for the answer
        say(facts_line(facts));
        return 0;
    }
    if (mode != "convert") return 2;

    // The first line makes the lesson whole; the conversion reads it from its start.
    while (!control.file.is_complete())
        if (!control.read_line()) return 1;
    RemuxHooks hooks;
    hooks.slice_ms = slice_ms;
    hooks.go_on = [&] {
        if (control.past_deadline()) timed_out = true;
        return !timed_out;
    };
    hooks.report = [&](double done) {
        if (test_fault == "crash" && done > 0.3) std::abort();
        if (test_fault == "hang")
            for (;;) pause();
        say("progress " + QByteArray::number(done, 'f', 4));
        return hooks.go_on();
    };
    MediaFacts facts;
    try {
        const RemuxOutcome outcome = remux_to_mp4(lesson_fd, mp4_fd, hooks, &facts);
        if (timed_out) {
            say("timeout");
            return 1;
        }
        if (outcome == RemuxOutcome::converted) say(facts_line(facts));
        say(outcome == RemuxOutcome::converted    ? "outcome converted"
            : outcome == RemuxOutcome::not_mpegts ? "outcome not_mpegts"
                                                  : "outcome stopped");
    } catch (const RemuxFailure &f) {
        say("fail " + QByteArray::number(f.error) + (f.writing ? " W " : " R ") + f.what.toUtf8());
        return 1;
    }
    // Held open until the window has renamed the MP4 into place: the last close of the
    // lesson it replaced, which frees its blocks, is then this process's.
    while (control.read_line()) {
    }
    return 0;
}
