#include "media/probe_along.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QThread>

#include "base/download_error.h"

namespace {

constexpr int background_nice = 19;

}  // namespace

ProbeAlong::ProbeAlong(int fd) : fd(fcntl(fd, F_DUPFD_CLOEXEC, 0))
{
    worker.reset(QThread::create([this] {
        // Spare processor time only while the lesson is fetched: the reading must not slow
        // the fetch on a busy machine. (Linux gives each thread its own nice value.)
        reader = pid_t(syscall(SYS_gettid));
        if (!file.is_complete()) setpriority(PRIO_PROCESS, id_t(reader.load()), background_nice);
        if (this->fd >= 0) result = probe_media(this->fd, {}, &file);
        done = true;
    }));
    worker->start();
}

ProbeAlong::~ProbeAlong()
{
    file.cancel();
    worker->wait();
    if (fd >= 0) ::close(fd);
}

void ProbeAlong::complete()
{
    file.complete();
    // The lesson now waits for it. Raising it back needs the right to lower a nice value
    // (root, or RLIMIT_NICE); without it the rest runs at the low priority.
    if (reader > 0) setpriority(PRIO_PROCESS, id_t(reader.load()), 0);
}

MediaFacts ProbeAlong::facts(const std::function<void()> &pump, const bool &stop)
{
    while (!done) {
        if (stop) {
            file.cancel();
            worker->wait();
            throw DownloadAborted();
        }
        pump();
        if (!done) QThread::msleep(2);
    }
    worker->wait();
    return result;
}
