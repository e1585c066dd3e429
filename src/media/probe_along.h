#pragma once

#include <sys/types.h>

#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>

#include "media/growing_file.h"
#include "media/media_probe.h"

class QThread;

// The whole-lesson check on a worker thread beside the fetch: it reads the output as the
// join writes it, so that little of its reading is left once the last segment is in.
class ProbeAlong {
public:
    // Reads the file behind fd (a descriptor of its own, so fd may close meanwhile).
    explicit ProbeAlong(int fd);
    ~ProbeAlong();  // gives up the reading
    ProbeAlong(const ProbeAlong &) = delete;
    ProbeAlong &operator=(const ProbeAlong &) = delete;

    void grew_to(qint64 size) { file.grew_to(size); }
    // No more bytes will come.
    void complete();
    // Waits for the reading, pump run now and then; a stop throws DownloadAborted.
    MediaFacts facts(const std::function<void()> &pump, const bool &stop);

private:
    GrowingFile file;
    int fd;
    MediaFacts result;
    std::atomic<bool> done{false};
    std::atomic<pid_t> reader{0};  // the worker's thread id, once it runs
    std::unique_ptr<QThread> worker;
};
