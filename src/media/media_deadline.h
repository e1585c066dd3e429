#pragma once

#include <QtGlobal>
#include <algorithm>

// How long the media helper may take over a whole lesson of size bytes, from the moment
// it is whole: far more than any disk needs, so only a stall meets it.
inline qint64 media_deadline_ms(qint64 size)
{
    constexpr qint64 least_ms = 10000;
    constexpr qint64 bytes_per_ms = 2 * 1024;  // 2 MiB a second
    return std::max(least_ms, size / bytes_per_ms);
}

// The length of the media helper's first message (padded), which brings its descriptors.
constexpr int media_start_bytes = 64;
