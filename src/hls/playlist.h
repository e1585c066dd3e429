#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

#include "net/transfer.h"

// A sub-range of a resource; length < 0 means the whole resource.
struct ByteRange {
    qint64 offset = 0;
    qint64 length = -1;

    bool whole() const { return length < 0; }
    qint64 last() const { return offset + length - 1; }
    bool operator==(const ByteRange &o) const { return offset == o.offset && length == o.length; }
};

// The EXT-X-KEY in force for a segment or an init section.
struct SegmentKey {
    QString method;      // empty or NONE: in the clear
    QString key_format;  // empty: identity
    QString uri;
    QString url;
    QByteArray iv;  // 16 bytes: from the tag, else the media sequence number

    bool encrypted() const { return !method.isEmpty() && method != QLatin1String("NONE"); }
    // Plain AES-128 with a key served as 16 raw bytes: the one kind the join can undo.
    bool aes128() const
    {
        return method == QLatin1String("AES-128") &&
               (key_format.isEmpty() || key_format == QLatin1String("identity"));
    }
};

// An EXT-X-MAP: the init section that fragments after it need in front of them.
struct InitSection {
    QString uri;  // empty: none
    QString url;
    ByteRange range;
    SegmentKey key;

    bool present() const { return !uri.isEmpty(); }
    bool same_as(const InitSection &o) const { return url == o.url && range == o.range; }
};

// Kept small, as a long lesson holds one for each of its many segments: the address is
// resolved and the key and init section are completed only when asked for.
struct Segment {
    QString uri;   // as written in the playlist
    QString base;  // the playlist's address, shared by all its segments
    quint64 sequence = 0;
    float duration = 0;          // EXTINF seconds
    bool discontinuity = false;  // EXT-X-DISCONTINUITY before it: its clock may start anew
    ByteRange range;
    // As their tags gave them, shared by every segment under the same tags; null: none.
    // An empty IV in them stands for the segment's sequence number.
    std::shared_ptr<const SegmentKey> tag_key;
    std::shared_ptr<const InitSection> tag_map;

    QString url() const;
    SegmentKey key() const;  // with its IV
    InitSection map() const;
};
Q_DECLARE_TYPEINFO(Segment, Q_MOVABLE_TYPE);

struct Rendition {
    QString type;
    QString group;
    QString uri;  // empty: carried inside the variant streams
};

struct Variant {
    qint64 bandwidth = 0;
    QString uri;
    QString url;
    QString audio_group;
};

struct Playlist {
    bool is_master = false;  // holds variant streams rather than media segments
    bool ended = false;      // EXT-X-ENDLIST seen
    QString playlist_type;   // EXT-X-PLAYLIST-TYPE: VOD, EVENT or empty
    QVector<Segment> segments;
    QVector<Variant> variants;
    QVector<Rendition> renditions;
};

// Called now and then while a long playlist is read and checked, so that the window stays
// served; it may throw to end the reading.
using ListPump = std::function<void()>;

// Reads an HLS playlist (RFC 8216). Throws DownloadError when the text is no playlist.
Playlist parse_playlist(const QByteArray &text, const QString &playlist_url,
                        const ListPump &pump = {});

// The IV a segment without an IV attribute uses: its sequence number, 128-bit big-endian.
QByteArray sequence_iv(quint64 sequence);

// Whether a variant's audio comes with it rather than only from a separate rendition.
bool carries_own_audio(const Playlist &master, const Variant &variant);

// The master's highest-bandwidth variant that carries its own audio; null when none does.
const Variant *best_variant(const Playlist &master);

// Loads the media segments of a stream address; a master playlist is followed to its
// highest-bandwidth variant that carries its own audio. Throws DownloadError on any
// failure and on streams that cannot be saved whole: an empty media playlist, a live
// one, one whose encryption the join cannot undo, a non-http(s) address.
// fetch loads one playlist; without it a fresh page GET does.
using PlaylistFetch = std::function<net::Result(const QString &url)>;
QVector<Segment> load_media_segments(const QString &url, const PlaylistFetch &fetch = {},
                                     const ListPump &pump = {});
