#include "media/helper/growing_file.h"

void GrowingFile::grew_to(qint64 bytes)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        size = bytes;
    }
    changed.notify_all();
}

void GrowingFile::complete()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
}

void GrowingFile::cancel()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
    }
    changed.notify_all();
}

bool GrowingFile::wait_past(qint64 pos)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return cancelled || done || size > pos; });
    return !cancelled;
}

bool GrowingFile::is_complete()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return done && !cancelled;
}
