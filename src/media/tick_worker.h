#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// Runs a job on a worker thread while the calling thread keeps calling tick, so that a job
// whose single steps may block (a long read, an fsync) never holds the event loop still.
// The job hands over at its own slice points (tick sees its progress in step with the work
// and the job waits for the answer); when the job sits in a long step without one, tick
// runs on its own every idle_tick_ms with the last progress reported.
class TickWorker {
public:
    static constexpr int idle_tick_ms = 15;

    // tick(fraction done) runs on the calling thread; false asks the job to stop.
    explicit TickWorker(std::function<bool(double)> tick) : tick(std::move(tick)) {}

    // Runs job to its end on a worker thread; what job (or tick) throws is thrown here,
    // and only once the job has ended.
    void run(const std::function<void()> &job);

    // For the job: hands done over to tick and waits for its answer; false means stop.
    bool slice(double done);
    // For the job: whether a stop was asked, without handing over.
    bool stop_asked() const;

private:
    void serve(std::unique_lock<std::mutex> &lock);

    std::function<bool(double)> tick;
    std::mutex mutex;
    std::condition_variable changed;
    double done = 0;
    bool waiting = false;  // the job waits for an answer
    // Read without the lock: the job asks often, and a job descheduled while holding the
    // lock would keep this thread from its ticks.
    std::atomic<bool> stop{false};
    bool finished = false;
};
