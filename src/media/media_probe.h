#pragma once

#include <QString>
#include <functional>
#include <limits>
#include <vector>

class GrowingFile;
class MediaReader;
struct AVPacket;

// A time without video inside a lesson, in seconds from its start.
struct MediaGap {
    double from = 0;
    double to = 0;
};

// What reading a saved lesson's packets found.
struct MediaFacts {
    bool readable = false;       // opened, and at least one timed audio or video packet
    bool mpegts = false;         // the container is MPEG-TS (the joined segments of a TS stream)
    double seconds = 0;          // the media's time, the parts between discontinuities summed
    std::vector<MediaGap> gaps;  // the video's pauses of at least MediaTimeline::gap_seconds
    int discontinuities = 0;     // the most any one stream had
};

// The packets' time made one line, as they are read: a timestamp that goes backwards, or
// forwards by more than jump_seconds, is a discontinuity (streams spliced together), and
// the time after it carries on from the time before it, stream by stream, as ffmpeg's
// own program does. A smaller step forwards is a gap and stays one.
class MediaTimeline {
public:
    static constexpr double jump_seconds = 10;  // ffmpeg's dts_delta_threshold
    static constexpr double gap_seconds = 1.5;  // pauses shorter than this are not kept
    static constexpr int most_gaps = 32;

    // Corrects the packet's timestamps in place and tallies it; other packets pass as they are.
    void add(const MediaReader &reader, AVPacket &packet);
    // readable, seconds and gaps; mpegts is the caller's to say.
    MediaFacts facts() const;

private:
    struct Track {
        bool seen = false;
        int64_t offset = 0;  // added to each timestamp, in the stream's time base
        int64_t last_dts = 0;
        int64_t last_duration = 0;
        int jumps = 0;
    };
    std::vector<Track> tracks;  // by stream index
    int video = -1;             // the stream whose gaps count
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();
    std::vector<MediaGap> gaps;  // in stream time, not yet from the start
};

// Reads every packet of the file behind fd (the whole file, so a wrong or missing part
// anywhere shows). tick runs now and then while it reads. With growing, the file is still
// being written and is read as it grows, to its complete end.
MediaFacts probe_media(int fd, const std::function<void()> &tick = {},
                       GrowingFile *growing = nullptr);

// Empty when the file holds what the playlist announced: its media within max(2 s, 2 %)
// of the sum of the segment durations, no more discontinuities than the playlist marks,
// and no pause in its video longer than that allowance; otherwise what was found, for the
// user.
QString whole_lesson_problem(const MediaFacts &facts, double playlist_seconds,
                             int marked_discontinuities = 0);

// "3:12", or "1:02:03" from an hour on.
QString clock_text(double seconds);
