#pragma once

#include <QEventLoop>

#include <functional>
#include <optional>
#include <utility>

namespace site {

// A page up to this size whose parse forecast is at most quick_parse_work is parsed and
// read in a few milliseconds: not worth a worker thread. Reading is not forecast, and a
// page built to be hard to read takes time quadratic in its size, so the size is kept
// small enough that even such a page is read in a few milliseconds.
constexpr qint64 small_page_bytes = 32 * 1024;
// About 15 ms of the parser's time.
constexpr qint64 quick_parse_work = 5'000'000;

// Runs job on a worker thread while this thread goes on serving its event loop, so that
// parsing or reading a large page never holds the windows still; flags choose which
// events are served meanwhile. What the job throws is thrown here. When the application
// quits meanwhile, the job is let finish (it may use the caller's data) and PageError
// (cancelled) is thrown. Without an application object the job simply runs here.
void off_loop(const std::function<void()> &job,
              QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

template <typename T>
T off_loop_result(const std::function<T()> &job,
                  QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents)
{
    std::optional<T> result;
    off_loop([&] { result.emplace(job()); }, flags);
    return std::move(*result);
}

}  // namespace site
