#pragma once

#include <functional>

#include "hls/stream_keys.h"

class SegmentFetcher;

// Fetches every distinct AES-128 key several at a time, with the fetcher's caps for each host;
// progress(k, n) follows the keys in order. Throws DownloadError, with the reason, for a key
// that cannot be fetched or is not 16 bytes (the first such in order), DownloadAborted when
// stopped.
StreamKeys fetch_keys(const QVector<Segment> &segments, SegmentFetcher &fetcher,
                      const std::function<void(int, int)> &progress, const bool &stop_requested);
