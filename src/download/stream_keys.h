#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>
#include <functional>

#include "download/playlist.h"
#include "net/transfer.h"

class SegmentFetcher;

// Key address -> the 16 key bytes.
using StreamKeys = QHash<QString, QByteArray>;

// The distinct key addresses the segments and their init sections name, in order of first use.
QStringList distinct_key_urls(const QVector<Segment> &segments);

// Fetches every distinct AES-128 key several at a time, with the fetcher's caps for each host;
// progress(k, n) follows the keys in order. Throws DownloadError, with the reason, for a key
// that cannot be fetched or is not 16 bytes (the first such in order), DownloadAborted when
// stopped.
StreamKeys fetch_keys(const QVector<Segment> &segments, SegmentFetcher &fetcher,
                      const std::function<void(int, int)> &progress, const bool &stop_requested);

// Equal for two init sections exactly when same_as() holds.
QString init_section_identity(const InitSection &map);

// The distinct init sections, in the order the segments first need them.
QVector<InitSection> distinct_init_sections(const QVector<Segment> &segments);
