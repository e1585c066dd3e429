#pragma once

#include <QString>
#include <functional>
#include <limits>

class GrowingFile;
class MediaReader;
struct AVPacket;

// What reading a saved lesson's packets found.
struct MediaFacts {
    bool readable = false;  // opened, and at least one timed audio or video packet
    bool mpegts = false;    // the container is MPEG-TS (the joined segments of a TS stream)
    double seconds = 0;     // from the earliest packet to the end of the latest one
};

// What the packets of a file cover, tallied as they are read.
class MediaSpan {
public:
    void add(const MediaReader &reader, const AVPacket &packet);
    // readable and seconds; mpegts is the caller's to say.
    MediaFacts facts() const;

private:
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();
};

// Reads every packet of the file behind fd (the whole file, so a wrong or missing part
// anywhere shows). tick runs now and then while it reads. With growing, the file is still
// being written and is read as it grows, to its complete end.
MediaFacts probe_media(int fd, const std::function<void()> &tick = {},
                       GrowingFile *growing = nullptr);

// Empty when the file holds what the playlist announced: its media within max(2 s, 2 %)
// of the sum of the segment durations; otherwise what was found, for the user.
QString whole_lesson_problem(const MediaFacts &facts, double playlist_seconds);

// "3:12", or "1:02:03" from an hour on.
QString clock_text(double seconds);
