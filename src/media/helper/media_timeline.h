#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "media/media_probe.h"

class GrowingFile;
class MediaReader;
struct AVPacket;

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
// anywhere shows). tick runs now and then while it reads; false stops the reading. With
// growing, the file is still being written and is read as it grows, to its complete end.
MediaFacts read_media(int fd, const std::function<bool()> &tick, GrowingFile *growing = nullptr);
