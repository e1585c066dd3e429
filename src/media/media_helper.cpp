#include "media/media_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <functional>
#include <vector>

#include "media/media_deadline.h"
#include "media/media_probe.h"

extern char **environ;

namespace {

const QString program_name = QStringLiteral("korvane-media");
const QString installed_program = QStringLiteral("/usr/bin/korvane-media");
// The program keeps its own deadline; this one is for a program that cannot.
constexpr qint64 grace_ms = 2000;
constexpr int term_wait_ms = 1000;
// What the program may read of this process's environment: the sanitizers' settings of a
// test build, and the switch of the tests' seeded faults.
const char *const passed_on[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                 "KORVANE_MEDIA_TEST_FAULT"};

bool executable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// A copy of fd above the numbers the program's descriptors take.
int high_copy(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 10); }

void write_all(int fd, const QByteArray &line, int wait_ms)
{
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 0; at < line.size();) {
        const ssize_t n = ::write(fd, line.constData() + at, size_t(line.size() - at));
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
        for (const QString &path : {dir + QLatin1Char('/') + program_name, installed_program,
                                    dir + QStringLiteral("/../") + program_name})
            if (executable(path)) return QFileInfo(path).canonicalFilePath();
        return QString();
    }();
    return found;
}

MediaHelper::MediaHelper(Mode mode, int lesson, int mp4, int slice_ms)
{
    const QByteArray path = QFile::encodeName(program());
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (path.isEmpty() || pipe2(input, O_CLOEXEC) != 0) {
        output_closed = true;
        return;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        output_closed = true;
        return;
    }
    const int sources[] = {high_copy(input[0]), high_copy(output[1]), high_copy(lesson),
                           high_copy(mp4)};
    ::close(input[0]);
    ::close(output[1]);
    to_program = input[1];
    from_program = output[0];
    fcntl(to_program, F_SETFL, O_NONBLOCK);
    fcntl(from_program, F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[] = {STDIN_FILENO, STDOUT_FILENO, 3, 4};
    for (int i = 0; i < 4; ++i)
        if (sources[i] >= 0) posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    std::vector<QByteArray> environment;
    for (const char *name : passed_on)
        if (const char *value = getenv(name)) environment.push_back(QByteArray(name) + '=' + value);
    std::vector<char *> envp;
    for (QByteArray &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    QByteArray mode_arg = mode == Mode::check ? "check" : "convert";
    QByteArray slice_arg = QByteArray::number(slice_ms);
    QByteArray name = path;
    char *argv[] = {name.data(), mode_arg.data(), slice_arg.data(), nullptr};
    const bool started =
        sources[2] >= 0 && (mode == Mode::check || sources[3] >= 0) &&
        posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : sources)
        if (fd >= 0) ::close(fd);
    if (!started) {
        pid = -1;
        output_closed = true;
    }
}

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

bool MediaHelper::past_deadline() const
{
    return deadline_ms >= 0 && since_complete.elapsed() > deadline_ms;
}

void MediaHelper::raise_priority()
{
    if (pid > 0) setpriority(PRIO_PROCESS, id_t(pid), 0);
}

bool MediaHelper::take_line(QByteArray &line)
{
    const int end = said.indexOf('\n');
    if (end < 0) return false;
    line = said.left(end);
    said.remove(0, end + 1);
    return true;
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

void MediaHelper::finish(const std::function<void()> &pump)
{
    close_input();
    QElapsedTimer clock;
    clock.start();
    while (!reap(false)) {
        if (clock.elapsed() > media_deadline_ms(0)) {
            end();
            return;
        }
        if (pump) pump();
        QThread::msleep(5);
    }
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

bool read_facts_line(const QByteArray &line, MediaFacts &facts)
{
    const QList<QByteArray> words = line.split(' ');
    if (words.size() < 6 || words[0] != "facts") return false;
    MediaFacts f;
    bool ok = true;
    const auto number = [&ok](const QByteArray &word) {
        bool good = false;
        const double v = word.toDouble(&good);
        ok = ok && good;
        return v;
    };
    f.readable = number(words[1]) != 0;
    f.mpegts = number(words[2]) != 0;
    f.seconds = number(words[3]);
    f.discontinuities = int(number(words[4]));
    const int gaps = int(number(words[5]));
    if (!ok || gaps < 0 || words.size() != 6 + 2 * gaps) return false;
    for (int i = 0; i < gaps; ++i)
        f.gaps.push_back({number(words[6 + 2 * i]), number(words[7 + 2 * i])});
    if (!ok) return false;
    facts = f;
    return true;
}
