#include "download/probe_along.h"

#include <fcntl.h>
#include <unistd.h>

#include <QThread>

ProbeAlong::ProbeAlong(int fd) : fd(fcntl(fd, F_DUPFD_CLOEXEC, 0))
{
    worker.reset(QThread::create([this] {
        if (this->fd >= 0) result = probe_media(this->fd, {}, &file);
        done = true;
        QMetaObject::invokeMethod(&waiting, "quit", Qt::QueuedConnection);
    }));
    worker->start();
}

ProbeAlong::~ProbeAlong()
{
    file.cancel();
    worker->wait();
    if (fd >= 0) ::close(fd);
}

MediaFacts ProbeAlong::facts()
{
    file.complete();
    // done is set before the quit is posted: seen false, the quit is still to come.
    if (!done) waiting.exec();
    worker->wait();
    return result;
}
