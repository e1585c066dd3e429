#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVector>

#include "download/playlist.h"
#include "download/stream_keys.h"

// One cache file as the join writes it: copied, or decrypted when it has a key.
struct JoinPart {
    QString file;
    QByteArray key;  // empty: in the clear
    QByteArray iv;
};

// The join's files in output order: each fragment preceded by its init section whenever
// that changes. segment_files match segments; init_files match distinct_init_sections().
QVector<JoinPart> join_parts(const QVector<Segment> &segments, const QStringList &segment_files,
                             const QStringList &init_files, const StreamKeys &keys);

// Appends one part to out through buffer (never a whole segment in memory). Throws
// DownloadError when the file cannot be read, out cannot be written (named target),
// or the bytes do not decrypt.
void append_part(const JoinPart &part, QIODevice &out, const QString &target, QByteArray &buffer);
