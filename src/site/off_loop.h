#pragma once

#include <QEventLoop>

#include <functional>
#include <optional>
#include <utility>

namespace site {

// A page up to this size is parsed and read in a few milliseconds, unless it is built to
// be hard, which the parse forecast tells: such pages are not worth a worker thread.
constexpr qint64 small_page_bytes = 256 * 1024;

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
