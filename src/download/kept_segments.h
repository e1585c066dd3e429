#pragma once

#include <QHash>
#include <QString>
#include <QVector>
#include <functional>

#include "hls/playlist.h"
#include "hls/stream_keys.h"
#include "tree/safe_dir.h"

// A lesson's own cache folder. It outlives a lesson that stops short (stopped, closed,
// killed, cut off), so that a later fetch from the same playlist takes the segments that
// came whole and fetches only the rest. A list in the folder names the playlist and each
// whole segment with the length its transfer announced.
class KeptSegments {
public:
    // Opens the lesson's folder inside cache and keeps of it only what fits this playlist.
    // pump serves the window now and then over a long list.
    KeptSegments(const SafeDir &cache, const QString &folder_name, const QVector<Segment> &segments,
                 const StreamKeys &keys, const std::function<void()> &pump);

    const SafeDir &folder() const { return dir; }
    // Segment i (from 0) is whole from an earlier fetch: not to be fetched again.
    bool kept(int i) const { return whole.contains(i); }
    int kept_count() const { return whole.size(); }
    // Segment i came whole, size bytes long.
    void record(int i, qint64 size);
    // Fetches the last kept segment again (fetch_again(i, fd) writes segment i into fd, true
    // when it came whole) and keeps the folder only when the bytes are the same: the site
    // may have put other bytes behind the same addresses and sizes.
    void confirm(const std::function<bool(int, int)> &fetch_again,
                 const std::function<void()> &pump);
    // The lesson is saved: its segments are of no further use.
    void remove(const std::function<void()> &pump = {});

    // Removes lesson folders in cache older than max_age_seconds (only this program's files).
    static void remove_expired(const SafeDir &cache, qint64 max_age_seconds);

private:
    void start_list();
    // Drops every kept segment: the folder starts again empty.
    void drop(const std::function<void()> &pump);

    const QString name;
    const SafeDir &cache;
    SafeDir dir;
    const QVector<Segment> &segments;
    const StreamKeys &keys;
    QByteArray fingerprint;
    QHash<int, qint64> whole;
};

// Whether a file of a segment's bytes ends in valid AES-128-CBC padding under key and iv.
bool aes_padding_valid(const SafeDir &folder, const QString &file, qint64 size,
                       const QByteArray &key, const QByteArray &iv);
