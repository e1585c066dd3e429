// korvane-media: reads one saved lesson for korvane in a process of its own, so that
// whatever the bytes make of the demuxers stays here, and a crash or a stall ends here.
//
//   korvane-media spare
//
// Started before its lesson is known; standard input is a socket whose first message
// brings the lesson's descriptor (and for a conversion the MP4's) and what to do:
//   check     read the lesson as it grows
//   convert   remux it into the MP4
// Then standard input brings "grew N" (the lesson now holds N bytes) and "complete N" (it
// is whole at N bytes; for a conversion, the first line); standard output takes
// "progress F", then "facts ..." and/or "outcome ..." or "fail ERRNO W|R TEXT", "timeout".
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

extern "C" {
#include <libavutil/mem.h>
}

namespace {

constexpr int lesson_fd = 3;
constexpr int mp4_fd = 4;
constexpr int background_nice = 19;
// What the bytes of a lesson may make this process take: a lesson's tables need a few MB,
// a file that claims millions of samples asks for GBs. An allocation past the bound fails
// inside FFmpeg, which then reads no further: the lesson cannot be read as video.
constexpr size_t largest_allocation = size_t(256) << 20;
constexpr rlim_t address_space = rlim_t(1) << 30;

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

// Waits for the first message, which brings the descriptors (3: the lesson, 4: the MP4)
// and "MODE SLICE_MS FAULT" padded to media_start_bytes. A program not given a lesson
// within idle_ms ends.
bool take_lesson(std::string &mode, int &slice_ms, std::string &fault)
{
    constexpr int idle_ms = 30000;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, idle_ms) != 1) return false;
    char text[media_start_bytes + 1] = {};
    int fds[2] = {-1, -1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof fds)] = {};
    iovec io{text, media_start_bytes};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    ssize_t got;
    do {
        got = recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    } while (got < 0 && errno == EINTR);
    if (got != media_start_bytes) return false;
    int count = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            count = int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            std::memcpy(fds, CMSG_DATA(c), sizeof(int) * size_t(std::min(count, 2)));
        }
    if (count < 1 || count > 2) return false;
    // Moved out of the way first: a received descriptor may already bear a wanted number.
    for (int i = 0; i < count; ++i) {
        const int high = fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
        ::close(fds[i]);
        fds[i] = high;
    }
    for (int i = 0; i < count; ++i) {
        if (fds[i] < 0 || dup2(fds[i], lesson_fd + i) != lesson_fd + i) return false;
        ::close(fds[i]);
    }
    char mode_text[16] = {}, fault_text[17] = {};
    if (std::sscanf(text, "%15s %d %16s", mode_text, &slice_ms, fault_text) != 3) return false;
    mode = mode_text;
    fault = std::string(fault_text) == "-" ? "" : fault_text;
    slice_ms = std::max(0, slice_ms);
    return (mode == "check" && count == 1) || (mode == "convert" && count == 2);
}

}  // namespace

int main(int argc, char **argv)
{
    // Nothing but what the window hands over, and nothing to leave behind.
    closefrom(STDERR_FILENO + 1);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 3;
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::signal(SIGPIPE, SIG_IGN);
    // An MP4 past a file size limit is a failed write, told to the window.
    std::signal(SIGXFSZ, SIG_IGN);
    av_max_alloc(largest_allocation);
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer reserves terabytes of address space for itself.)
    const rlimit bounded{address_space, address_space};
    setrlimit(RLIMIT_AS, &bounded);
#endif

    if (argc < 2 || std::string(argv[1]) != "spare") return 2;
    std::string mode;
    int slice_ms = 0;
    std::string test_fault;
    if (!take_lesson(mode, slice_ms, test_fault)) return 1;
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
        // The lesson's reads fail from here on, as on a failing disk.
        if (test_fault == "read_error" && done > 0.3) {
            const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) dup2(folder, lesson_fd);
        }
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
