#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QVector>

#include "fakesite/fake_site.h"
#include "fakesite/pages.h"

// A long batch for the soak test and its benchmark: many lessons of many small segments,
// a seeded few of which stall on their first one or two requests.
struct SoakLesson {
    QString id;
    QString page_path;
    QByteArray joined;
};

struct SoakPlan {
    QVector<SoakLesson> lessons;
    QVector<QPair<QString, int>> stalled;  // segment path, requests that stall
};

inline SoakPlan serve_soak(FakeSite &site, quint32 seed, int lesson_count = 30,
                           int segment_count = 100, int segment_bytes = 2048, int stall_percent = 3)
{
    QRandomGenerator random(seed);
    SoakPlan plan;
    for (int l = 0; l < lesson_count; ++l) {
        SoakLesson lesson;
        lesson.id = QStringLiteral("soak%1").arg(l, 2, 10, QLatin1Char('0'));
        lesson.page_path = QStringLiteral("/tbkt/weike/%1.html").arg(lesson.id);
        const QString dir = QStringLiteral("/hls/%1/").arg(lesson.id);
        QStringList uris;
        for (int s = 0; s < segment_count; ++s) {
            Reply segment;
            segment.content_type = "video/mp2t";
            segment.body = QByteArray(segment_bytes, '\0');
            for (int b = 0; b < segment_bytes; ++b) segment.body[b] = char(random.bounded(256));
            const QString name = QStringLiteral("seg%1.ts").arg(s);
            if (int(random.bounded(100)) < stall_percent) {
                segment.stall_first = 1 + int(random.bounded(2));
                segment.stall_ms = 1000;  // the server gives up on its own after this
                plan.stalled.append({dir + name, segment.stall_first});
            }
            site.set(dir + name, segment);
            lesson.joined += segment.body;
            uris << name;
        }
        site.set_file(dir + "index.m3u8", pages::media_playlist(uris),
                      "application/vnd.apple.mpegurl");
        site.set_page(lesson.page_path, pages::lesson_page(site.url(dir + "index.m3u8")));
        plan.lessons.append(lesson);
    }
    return plan;
}
