#include "media/tick_worker.h"

#include <chrono>
#include <exception>
#include <thread>

void TickWorker::run(const std::function<void()> &job)
{
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    try {
        serve(lock);
    } catch (...) {
        // The job may use the caller's data: it ends before anything leaves this frame.
        if (!lock.owns_lock()) lock.lock();
        stop = true;
        waiting = false;
        changed.notify_all();
        changed.wait(lock, [this] { return finished; });
        lock.unlock();
        worker.join();
        throw;
    }
    lock.unlock();
    worker.join();
    if (error) std::rethrow_exception(error);
}

void TickWorker::serve(std::unique_lock<std::mutex> &lock)
{
    while (!finished) {
        changed.wait_for(lock, std::chrono::milliseconds(idle_tick_ms),
                         [this] { return finished || waiting; });
        if (finished) return;
        // Only the hand-over whose progress tick saw is answered.
        const bool answers = waiting;
        const double seen = done;
        lock.unlock();
        const bool go_on = tick(seen);
        lock.lock();
        if (!go_on) stop = true;
        if (answers) {
            waiting = false;
            changed.notify_all();
        }
    }
}

bool TickWorker::slice(double fraction)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (stop) return false;
    done = fraction;
    waiting = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !waiting; });
    return !stop;
}

bool TickWorker::stop_asked() const { return stop; }
