#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

#include "media/media_probe.h"

class MediaHelper;

// The whole-lesson check beside the fetch: the media helper program reads the output as
// the join writes it, so that little of its reading is left once the last segment is in.
class ProbeAlong {
public:
    // Reads the file behind fd (through a read-only descriptor of its own), which stays
    // open while this lives. The program starts with the first bytes: the lesson's first
    // transfers do not wait for it.
    explicit ProbeAlong(int fd);
    ~ProbeAlong();  // gives up the reading
    ProbeAlong(const ProbeAlong &) = delete;
    ProbeAlong &operator=(const ProbeAlong &) = delete;

    void grew_to(qint64 size);
    // No more bytes will come: the file holds what it held at the last grew_to.
    void complete();
    // Waits for the reading, pump run now and then; a stop throws DownloadAborted. A
    // reading that crashed or outran its deadline gives facts with check_failed.
    MediaFacts facts(const std::function<void()> &pump, const bool &stop);

private:
    MediaHelper &started();

    int fd;
    std::unique_ptr<MediaHelper> helper;
    qint64 size = 0;
};
