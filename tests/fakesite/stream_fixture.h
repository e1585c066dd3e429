#pragma once

#include "fakesite/fake_site.h"
#include "fakesite/pages.h"

#include <QByteArray>
#include <QString>

// Serves one lesson on a fake site: its lesson page, its playlist and its segments.
struct ServedLesson {
    QString id;           // lesson id, the page name without ".html"
    QString page_path;    // site-relative lesson page path
    QString playlist;     // playlist path
    QByteArray joined;    // every segment's bytes in playlist order
    QStringList segments; // segment paths in order
};

inline ServedLesson serve_lesson(FakeSite &site, const QString &id, int segment_count,
                                 int segment_bytes = 1000)
{
    ServedLesson l;
    l.id = id;
    l.page_path = QStringLiteral("/tbkt/weike/") + id + QStringLiteral(".html");
    l.playlist = QStringLiteral("/hls/") + id + QStringLiteral("/index.m3u8");
    QStringList uris;
    for (int i = 0; i < segment_count; ++i) {
        const QString seg = QStringLiteral("/hls/%1/seg%2.ts").arg(id).arg(i);
        QByteArray bytes(segment_bytes, '\0');
        for (int b = 0; b < segment_bytes; ++b)
            bytes[b] = char((b * 31 + i * 7 + id.size()) & 0xff);
        bytes.prepend((id + QStringLiteral("#%1|").arg(i)).toUtf8());
        site.set_file(seg, bytes, "video/mp2t");
        l.segments << seg;
        l.joined += bytes;
        uris << QStringLiteral("seg%1.ts").arg(i);
    }
    site.set_file(l.playlist, pages::media_playlist(uris), "application/vnd.apple.mpegurl");
    site.set_page(l.page_path, pages::lesson_page(site.url(l.playlist)));
    return l;
}
