#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "media/media_deadline.h"
#include "media/media_helper.h"

extern char **environ;

namespace {

const QString program_name = QStringLiteral("korvane-media");
const QString installed_program = QStringLiteral("/usr/bin/korvane-media");
// The program keeps its own deadline; this one is for a program that cannot.
constexpr qint64 grace_ms = 2000;
constexpr int term_wait_ms = 1000;
// What the program may read of this process's environment: the sanitizers' settings of a
// test build. (The switch of the tests' seeded faults goes with the first message, as the
// program is started before its lesson.)
const char *const passed_on[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"};

bool executable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// A copy of fd above the numbers the program's descriptors take.
int high_copy(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// To the program's socket: a program that has gone raises no SIGPIPE here.
void write_all(int fd, const QByteArray &line, int wait_ms)
{
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 0; at < line.size();) {
        const ssize_t n = ::send(fd, line.constData() + at, size_t(line.size() - at), MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
        } else if (n < 0 && errno == EAGAIN && clock.elapsed() < wait_ms) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

}  // namespace

QString MediaHelper::program()
{
    static const QString found = [] {
        const QString dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
        // A build tree's own program before an installed one: its tests run what it built.
        for (const QString &path : {dir + QLatin1Char('/') + program_name,
                                    dir + QStringLiteral("/../") + program_name, installed_program})
            if (executable(path)) return QFileInfo(path).canonicalFilePath();
        return QString();
    }();
    return found;
}

namespace {

// A started program waiting for its lesson: the libraries take a while to load, so the next
// lesson's program is started while this one's works.
struct Process {
    pid_t pid = -1;
    int control = -1;  // a socket: lines, and the descriptors with the first message
    int reports = -1;  // a pipe: the program's lines
};

void drop(Process &p)
{
    if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        while (waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (p.control >= 0) ::close(p.control);
    if (p.reports >= 0) ::close(p.reports);
    p = Process();
}

Process spawn_waiting()
{
    Process p;
    const QByteArray path = QFile::encodeName(MediaHelper::program());
    int control[2] = {-1, -1};
    int reports[2] = {-1, -1};
    if (path.isEmpty()) return p;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) return p;
    if (pipe2(reports, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        return p;
    }
    const int theirs[] = {high_copy(control[1]), high_copy(reports[1])};
    ::close(control[1]);
    ::close(reports[1]);
    p.control = control[0];
    p.reports = reports[0];
    fcntl(p.reports, F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (theirs[0] >= 0) posix_spawn_file_actions_adddup2(&actions, theirs[0], STDIN_FILENO);
    if (theirs[1] >= 0) posix_spawn_file_actions_adddup2(&actions, theirs[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<QByteArray> environment;
    for (const char *name : passed_on)
        if (const char *value = getenv(name)) environment.push_back(QByteArray(name) + '=' + value);
    std::vector<char *> envp;
    for (QByteArray &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    QByteArray name = path;
    QByteArray waiting = "spare";
    char *argv[] = {name.data(), waiting.data(), nullptr};
    const bool started =
        theirs[0] >= 0 && theirs[1] >= 0 &&
        posix_spawn(&p.pid, path.constData(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : theirs)
        if (fd >= 0) ::close(fd);
    if (!started) {
        p.pid = -1;
        drop(p);
    }
    return p;
}

// The first message: what to do, and the descriptors to do it on.
bool hand_over(const Process &p, MediaHelper::Mode mode, int slice_ms, int lesson, int mp4)
{
    if (p.pid <= 0 || lesson < 0 || (mode == MediaHelper::Mode::convert && mp4 < 0)) return false;
    const char *fault = getenv("KORVANE_MEDIA_TEST_FAULT");
    QByteArray text = (mode == MediaHelper::Mode::check ? "check " : "convert ") +
                      QByteArray::number(slice_ms) + ' ' +
                      QByteArray(fault && *fault ? fault : "-").left(16);
    text = text.leftJustified(media_start_bytes - 1, ' ') + '\n';
    const int fds[] = {lesson, mp4};
    const int count = mode == MediaHelper::Mode::check ? 1 : 2;
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof fds)] = {};
    iovec io{text.data(), size_t(text.size())};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * size_t(count));
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * size_t(count));
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * size_t(count));
    // A program that has since gone (it waits only so long) refuses: another is started.
    ssize_t sent;
    do {
        sent = sendmsg(p.control, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != text.size()) return false;
    fcntl(p.control, F_SETFL, O_NONBLOCK);
    return true;
}

Process waiting_program;

}  // namespace

MediaHelper::MediaHelper(Mode mode, int lesson, int mp4, int slice_ms)
{
    Process p = waiting_program;
    waiting_program = Process();
    if (!hand_over(p, mode, slice_ms, lesson, mp4)) {
        drop(p);
        p = spawn_waiting();
        if (!hand_over(p, mode, slice_ms, lesson, mp4)) drop(p);
    }
    pid = p.pid;
    to_program = p.control;
    from_program = p.reports;
    output_closed = pid <= 0;
    waiting_program = spawn_waiting();
}

void MediaHelper::end_waiting() { drop(waiting_program); }

MediaHelper::~MediaHelper()
{
    end();
    if (to_program >= 0) ::close(to_program);
    if (from_program >= 0) ::close(from_program);
}

void MediaHelper::grew_to(qint64 size)
{
    // Only the latest length matters: a line the pipe has no room for now is left out.
    if (to_program >= 0) write_all(to_program, "grew " + QByteArray::number(size) + '\n', 0);
}

void MediaHelper::complete(qint64 size)
{
    if (to_program >= 0)
        write_all(to_program, "complete " + QByteArray::number(size) + '\n', term_wait_ms);
    deadline_ms = media_deadline_ms(size) + grace_ms;
    since_complete.start();
}

void MediaHelper::raise_priority()
{
    if (pid > 0) setpriority(PRIO_PROCESS, id_t(pid), 0);
}

bool MediaHelper::wait(int wait_ms)
{
    if (said.contains('\n')) return true;
    if (output_closed) return false;
    pollfd p{from_program, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(from_program, buffer, sizeof buffer);
        if (n > 0) {
            // A program that talks without end is faulty: what it says is cut off.
            if (said.size() < 1024 * 1024) said.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) output_closed = true;
        break;
    }
    return !output_closed || said.contains('\n');
}

void MediaHelper::close_input()
{
    if (to_program < 0) return;
    ::close(to_program);
    to_program = -1;
}

bool MediaHelper::reap(bool block)
{
    if (pid <= 0) return true;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return false;
        pid = -1;
        return true;
    }
}

void MediaHelper::finish()
{
    close_input();
    if (pid <= 0) return;
    // It exits at once; its last close may take a while (the blocks of a replaced lesson),
    // which is no reason to wait.
    const pid_t leaving = pid;
    pid = -1;
    std::thread([leaving] {
        while (waitpid(leaving, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void MediaHelper::end()
{
    close_input();
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    QElapsedTimer clock;
    clock.start();
    while (!reap(false)) {
        if (clock.elapsed() >= term_wait_ms) {
            kill(pid, SIGKILL);
            reap(true);
            return;
        }
        QThread::msleep(2);
    }
}
