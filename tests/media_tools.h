#pragma once

// ffmpeg and ffprobe as the tests' independent judges of a saved file.

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>

namespace media_tools {

// The decoded video frames' checksums, timestamps left out: containers differ there.
// every_frame: each decoded frame once, also where the stream's stated rate is wrong.
inline QStringList video_hashes(const QString &media, bool every_frame = false)
{
    QStringList args = {"-nostdin", "-v", "error"};
    // Lets ffmpeg read a playlist's key files from disk.
    if (media.endsWith(QLatin1String(".m3u8"))) args << "-allowed_extensions" << "ALL";
    args << "-i" << media << "-map" << "0:v";
    if (every_frame) args << "-fps_mode" << "passthrough";
    args << "-f" << "framemd5" << "-";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) return {};
    QStringList hashes;
    for (const QByteArray &line : ffmpeg.readAllStandardOutput().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
    return hashes;
}

// Runs ffmpeg quietly with args; whether it succeeded.
inline bool ffmpeg_ok(const QStringList &args)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + args);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// An MPEG-TS file of the given seconds of lossless noise: about 13 MiB a second, large
// at little cost to make.
inline bool make_noise_ts(const QString &path, int seconds)
{
    return ffmpeg_ok({"-f", "lavfi", "-i",
                      "color=c=gray:s=640x360:r=25,format=yuv420p,noise=alls=100:allf=t", "-t",
                      QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-qp",
                      "0", "-f", "mpegts", path});
}

// ffprobe's format name and duration in seconds (-1 when it has none).
struct Probe {
    QString format;
    double seconds = -1;
};

inline Probe probe(const QString &media)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries",
                                              "format=format_name,duration", "-of",
                                              "default=noprint_wrappers=1", media});
    Probe p;
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0) return p;
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        if (line.startsWith("format_name=")) p.format = QString::fromLatin1(line.mid(12));
        bool ok = false;
        const double s = line.startsWith("duration=") ? line.mid(9).toDouble(&ok) : 0;
        if (ok) p.seconds = s;
    }
    return p;
}

// The file's top-level MP4 box types in order; empty when it does not start with one.
inline QStringList top_boxes(const QString &path)
{
    QFile f(path);
    QStringList types;
    if (!f.open(QIODevice::ReadOnly)) return types;
    qint64 at = 0;
    while (at + 8 <= f.size()) {
        f.seek(at);
        const QByteArray head = f.read(16);
        quint64 size = (quint64(quint8(head[0])) << 24) | (quint64(quint8(head[1])) << 16) |
                       (quint64(quint8(head[2])) << 8) | quint64(quint8(head[3]));
        if (size == 1 && head.size() == 16) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | quint8(head[i]);
        }
        const QByteArray type = head.mid(4, 4);
        for (const char c : type)
            if (c < 0x20 || c > 0x7e) return types.isEmpty() ? types : types << "?";
        types << QString::fromLatin1(type);
        if (size < 8) break;
        at += qint64(size);
    }
    return types;
}

}  // namespace media_tools
