// korvane-media: reads one saved lesson for korvane in a process of its own, so that
// whatever the bytes make of the demuxers stays here, and a crash or a stall ends here.
//
//   korvane-media spare
//
// Started before its lesson is known; standard input is a socket (a pipe on Windows) whose
// first message brings the lesson's descriptor (and for a conversion the MP4's; on Windows
// the values of handles duplicated into this process) and what to do:
//   check     read the lesson as it grows
//   convert   remux it into the MP4
// Then standard input brings "grew N" (the lesson now holds N bytes) and "complete N" (it
// is whole at N bytes; for a conversion, the first line); standard output takes
// "progress F", then "facts ..." and/or "outcome ..." or "fail ERRNO W|R TEXT", "timeout".
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <QByteArray>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "media/helper/growing_file.h"
#include "media/helper/helper_process.h"
#include "media/helper/media_timeline.h"
#include "media/helper/remux.h"
#include "media/media_deadline.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace {

// What the bytes of a lesson may make this process take: a lesson's tables need a few MB,
// a file that claims millions of samples asks for GBs. An allocation past the bound fails
// inside FFmpeg, which then reads no further: the lesson cannot be read as video.
constexpr size_t largest_allocation = size_t(256) << 20;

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
    if (!helper_process::harden()) return 3;
    av_max_alloc(largest_allocation);

    if (argc < 2 || std::string(argv[1]) != "spare") return 2;
    std::string mode;
    int slice_ms = 0;
    std::string test_fault;
    int lesson_fd = -1;
    int mp4_fd = -1;
    if (!helper_process::take_lesson(mode, slice_ms, test_fault, lesson_fd, mp4_fd)) return 1;
    // Told apart from a program still waiting for its lesson (its command line).
    std::strncpy(argv[1], "work", std::strlen(argv[1]));

    // Never destroyed: the input thread may still be reading while the program ends, and a
    // Control gone from main's frame would be written to under the exit handlers' feet.
    static Control *const control_of_run = new Control;
    Control &control = *control_of_run;
    bool timed_out = false;
    if (mode == "check") {
        // Spare processor time only while the lesson is fetched (inherited by the threads
        // started after this; the window raises it back once the lesson is whole).
        helper_process::lower_priority();
        control.follow();
        QElapsedTimer since;
        since.start();
        const auto tick = [&] {
            if (control.past_deadline()) timed_out = true;
            if (test_fault == "hang") helper_process::stand_still();
            if (test_fault == "crash" && control.file.is_complete()) std::abort();
            if (test_fault == "segfault" && control.file.is_complete())
                helper_process::fault_on_a_bad_address();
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
        // The lesson's reads fail from here on, as on a failing disk.
        if (test_fault == "read_error" && done > 0.3) helper_process::break_reads(lesson_fd);
        if (test_fault == "hang") helper_process::stand_still();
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
        helper_process::let_go_of_files(lesson_fd, mp4_fd);
        say(outcome == RemuxOutcome::converted    ? "outcome converted"
            : outcome == RemuxOutcome::not_mpegts ? "outcome not_mpegts"
                                                  : "outcome stopped");
    } catch (const RemuxFailure &f) {
        say("fail " + QByteArray::number(f.error) + (f.writing ? " W " : " R ") + f.what.toUtf8());
        return 1;
    }
    // Held open until the window has renamed the MP4 into place: the last close of the
    // lesson it replaced, which frees its blocks, is then this process's (where the lesson
    // was not let go of above).
    while (control.read_line()) {
    }
    return 0;
}
