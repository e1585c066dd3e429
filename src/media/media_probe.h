#pragma once

#include <QString>
#include <vector>

// A time without video inside a lesson, in seconds from its start.
struct MediaGap {
    double from = 0;
    double to = 0;
};

// What reading a saved lesson's packets found (the media helper program reads them).
struct MediaFacts {
    bool readable = false;       // opened, and at least one timed audio or video packet
    bool mpegts = false;         // the container is MPEG-TS (the joined segments of a TS stream)
    double seconds = 0;          // the media's time, the parts between discontinuities summed
    std::vector<MediaGap> gaps;  // the video's longer pauses
    int discontinuities = 0;     // the most any one stream had
    bool check_failed = false;   // the reading itself failed (its program crashed, timed out)
};

// Empty when the file holds what the playlist announced: its media within max(2 s, 2 %)
// of the sum of the segment durations, no more discontinuities than the playlist marks,
// and no pause in its video longer than that allowance; otherwise what was found, for the
// user.
QString whole_lesson_problem(const MediaFacts &facts, double playlist_seconds,
                             int marked_discontinuities = 0);

// "3:12", or "1:02:03" from an hour on.
QString clock_text(double seconds);
