/*
 * Runs a job on a worker thread while a local event loop serves the caller, then waits for the
 * thread and hands on the job's exception.
 */
#include "site/off_loop.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>
#include <memory>

#include "site/page_fetch.h"

namespace site {

void off_loop(const std::function<void()> &job, QEventLoop::ProcessEventsFlags flags)
{
    if (QCoreApplication::instance() == nullptr) {
        job();
        return;
    }
    std::exception_ptr error;
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QEventLoop loop;
    // Queued, so a job that finishes before exec starts still ends the loop: the quit waits in the
    // event queue.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    worker->start();
    loop.exec(flags);
    // Only a quitting application ends the loop before the job is done.
    const bool quit_first = !worker->isFinished();
    // After this wait, error can be read without a lock.
    worker->wait();
    if (error) std::rethrow_exception(error);
    if (quit_first) {
        net::Result quit;
        quit.outcome = net::Outcome::aborted;
        quit.reason = QStringLiteral("aborted");
        throw PageError(quit);
    }
}

}  // namespace site
