#pragma once

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>

class FakeSite;

// The demo site's pace unless started with --fast: about 4 Mbit/s on each connection.
inline constexpr qint64 demo_home_line_bytes_per_second = 500 * 1000;

// What fill_demo_site put on the site.
struct DemoContent {
    QStringList stream_dirs;               // media folders served as streams, in order
    QMap<QString, QString> stream_dir_of;  // lesson page path -> media folder of its stream
    QMap<QString, QString> kind_of;        // lesson page path -> special stream kind it plays
    int pages = 0;                         // grade, week and review pages
    QStringList week_items;                // every grade's week list

    bool ok() const { return !stream_dirs.isEmpty(); }
};

// The weeks of the school year that today falls in (or that starts next, in August):
// autumn term from the first Monday of September, spring term from late February,
// each item "第N周（M月D日-M月D日）", Monday to Friday.
QStringList demo_week_items(const QDate &today);

// Fills a started site with the demo course: all twelve grades with their weeks,
// subjects and lessons, every lesson page playing one of the streams found in
// media_dir (sub-folders holding an "index.m3u8" and its segments). The stream
// addresses use the site's port, so call this after FakeSite::start. Nothing is
// served when media_dir holds no complete stream; ok() is false then.
// kinds_dir, when given, holds the special streams (encrypted, fMP4, byte ranges, live):
// the lessons of 一年级 week 1 数学 play those, one kind each, in folder name order.
DemoContent fill_demo_site(FakeSite &site, const QString &media_dir,
                           const QDate &today = QDate::currentDate(),
                           const QString &kinds_dir = QString());
