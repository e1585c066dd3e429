#pragma once

#include <functional>
#include <memory>

#include "media/helper/fd_io.h"

struct AVFormatContext;
struct AVPacket;

// A saved media file opened with libavformat through its descriptor, read packet by packet.
class MediaReader {
public:
    // A packet's time in seconds: from its first timestamp to its end.
    struct Span {
        bool valid = false;
        double start = 0;
        double end = 0;
    };

    // tick as FdIo's: false stops the reading.
    MediaReader(int fd, std::function<bool()> tick);
    ~MediaReader();
    MediaReader(const MediaReader &) = delete;
    MediaReader &operator=(const MediaReader &) = delete;

    // Reads a file still being written as it grows (before open).
    void follow(GrowingFile *file) { io.follow(file); }
    // False when the file is no media libavformat can read.
    bool open();
    AVFormatContext *format() const { return ctx; }
    bool is_mpegts() const;
    // The next packet, valid until the next call; null at the end, on a failure or a stop.
    AVPacket *next_packet();
    // Whether the read ended for another reason than the end of the file.
    bool failed() const { return error != 0; }
    bool stopped() const { return io.stopped(); }
    int error_number() const { return io.error(); }
    int64_t size() const { return io.size(); }
    // How far through the file the reading is, 0 to 1.
    double progress() const;

    bool is_media(const AVPacket &packet) const;
    // For libavformat's interrupt callback: whether a stop came.
    bool interrupted();
    Span span_of(const AVPacket &packet) const;

private:
    FdIo io;
    AVFormatContext *ctx = nullptr;
    AVPacket *packet = nullptr;
    int error = 0;
};
