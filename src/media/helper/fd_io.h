#pragma once

#include <cstdint>
#include <functional>

struct AVIOContext;
class GrowingFile;

// libavformat's I/O over a descriptor the download tree opened, so the media code never
// reopens a path. Each context keeps its own position (pread/pwrite): a muxer may read
// back the file it is writing through a second one.
class FdIo {
public:
    // tick runs now and then inside reads and writes; false makes the I/O fail (a stop).
    FdIo(int fd, bool writable, std::function<bool()> tick = {});
    ~FdIo();
    FdIo(const FdIo &) = delete;
    FdIo &operator=(const FdIo &) = delete;

    // Reads follow a file still being written: they wait for its bytes, and its size is
    // unknown until it is complete. Set before the first read.
    void follow(GrowingFile *file) { growing = file; }

    AVIOContext *context() const { return io; }
    // written(bytes) runs after each successful write.
    void on_written(std::function<void(int)> written) { after_write = std::move(written); }
    int64_t position() const { return pos; }
    int64_t size() const;
    // errno of the last failed read or write, 0 when none failed.
    int error() const { return last_errno; }
    // Whether the last failure came from tick asking to stop.
    bool stopped() const { return stop_seen; }
    // Runs tick; false once a stop was asked.
    bool go_on();

private:
    static int read(void *opaque, uint8_t *buf, int size);
    static int write(void *opaque, uint8_t *buf, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);

    int fd;
    int64_t pos = 0;
    AVIOContext *io = nullptr;
    std::function<bool()> tick;
    std::function<void(int)> after_write;
    GrowingFile *growing = nullptr;
    int last_errno = 0;
    bool stop_seen = false;
};
