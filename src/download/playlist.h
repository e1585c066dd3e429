#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include "net/transfer.h"

#include <functional>

struct Segment {
    QString uri;  // as written in the playlist
    QString url;  // resolved against the playlist's address
};

struct Variant {
    qint64 bandwidth = 0;
    QString uri;
    QString url;
};

struct Playlist {
    bool is_master = false;  // holds variant streams rather than media segments
    QVector<Segment> segments;
    QVector<Variant> variants;
};

// Reads an HLS playlist (RFC 8216). Throws DownloadError when the text is no playlist.
Playlist parse_playlist(const QByteArray &text, const QString &playlist_url);

// Loads the media segments of a stream address; a master playlist is followed to its
// highest-bandwidth variant. Throws DownloadError on any failure, an empty media
// playlist and a non-http(s) address included.
// fetch loads one playlist; without it a fresh page GET does.
using PlaylistFetch = std::function<net::Result(const QString &url)>;
QVector<Segment> load_media_segments(const QString &url, const PlaylistFetch &fetch = {});
