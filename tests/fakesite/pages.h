#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// Builders for course-site pages shaped like the real ones: navigation bars,
// layout divs whose class names are no subject tags, and the lesson markup.
namespace pages {

struct Lesson {
    QString title;  // the h3 text, inserted HTML-escaped
    QString href;
};

struct Edition {
    std::optional<QString> heading;  // a .BiYi element before the list when set
    QVector<Lesson> lessons;
};

struct Subject {
    QString tag;  // first class name of the subject block, e.g. "yuwen1"
    QVector<Edition> editions;
};

// A grade page whose ".ZhouYi_Xia li" items carry these texts (escaped, untrimmed).
QByteArray grade_page(const QStringList &week_items);

// A week page: one .ShengWu section per subject holding its headings and edition lists.
// With week items it also carries the week bar, as the grade page (week 1) does.
QByteArray week_page(const QVector<Subject> &subjects, const QStringList &week_items = {});

// A review page: one .XueZhong section per subject; the lessons of every
// edition go into it, and headings are written as .BiYi elements all the same.
QByteArray review_page(const QVector<Subject> &subjects);

// A lesson page whose player script names the stream address.
QByteArray lesson_page(const QString &stream_url);

// A finished HLS media playlist naming these segment URIs, as written, in order.
QByteArray media_playlist(const QStringList &uris);

// Convenience: a week or review subject with one unheaded edition.
Subject subject(const QString &tag, const QVector<Lesson> &lessons);

}  // namespace pages
