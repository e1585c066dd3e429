#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>
#include <functional>

#include "hls/playlist.h"
#include "hls/stream_keys.h"

class OutputFile;
class SafeDir;

// One cache file as the join writes it: copied, or decrypted when it has a key.
struct JoinPart {
    QString file;    // name in the cache folder
    QByteArray key;  // empty: in the clear
    QByteArray iv;
};

// The join's files in output order, one at a time (a long lesson keeps no list of them):
// each fragment preceded by its init section whenever that changes. segment_file(i) names
// the file of segments[i]; init_file(m) that of distinct_init_sections()[m].
using FileOf = std::function<QString(int)>;
using PartVisit = std::function<void(const JoinPart &)>;

// The same walk a segment at a time, for a join that follows a fetch still running.
class JoinPartWalk {
public:
    JoinPartWalk(const QVector<Segment> &segments, const StreamKeys &keys, FileOf segment_file,
                 FileOf init_file);
    // Visits the parts of segments[i]; called for every i in order, from 0.
    void parts_of(int i, const PartVisit &visit);

private:
    const QVector<Segment> &segments;
    const StreamKeys &keys;
    FileOf segment_file, init_file;
    QHash<QString, int> file_of_map;
    InitSection previous;
};

void for_each_join_part(const QVector<Segment> &segments, const StreamKeys &keys,
                        const FileOf &segment_file, const FileOf &init_file,
                        const PartVisit &visit);

// Appends one part from the cache folder to out through buffer (never a whole segment in
// memory). Throws DownloadError when the file cannot be read, out cannot be written, or
// the bytes do not decrypt.
void append_part(const JoinPart &part, const SafeDir &cache, OutputFile &out, QByteArray &buffer);
