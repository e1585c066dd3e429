#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>
#include <functional>

#include "download/playlist.h"
#include "net/transfer.h"

// Key address -> the 16 key bytes.
using StreamKeys = QHash<QString, QByteArray>;

// Fetches every distinct AES-128 key the segments and their init sections name, once each.
// Throws DownloadError, with the reason, for a key that cannot be fetched or is not 16 bytes.
using KeyFetch = std::function<net::Result(const QString &url)>;
StreamKeys fetch_keys(const QVector<Segment> &segments, const KeyFetch &fetch);

// Equal for two init sections exactly when same_as() holds.
QString init_section_identity(const InitSection &map);

// The distinct init sections, in the order the segments first need them.
QVector<InitSection> distinct_init_sections(const QVector<Segment> &segments);
