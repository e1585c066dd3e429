#pragma once

#include <QHash>
#include <QString>
#include <QVector>

// One lesson chosen for download.
struct SelectedLesson {
    QString name;       // lesson name as the picker emitted it
    QString path;       // lesson page path as the catalogue gave it
    QString file_name;  // grade-week-subject-lesson
    QString grade;      // grade name when it was added: its file goes into that grade's folder
    QString site;       // base address it was chosen from; empty: the site in force
    quint64 serial = 0; // the row's own key: two rows may share a lesson name
    QString week;       // week and subject it was filed under, as its row shows them
    QString subject;
};

// The chosen lessons, in the order of adding. A lesson name picked by a click is there once;
// lessons added many at a time may share a name when they are different pages (the same title
// in two weeks), so a row is known by its serial.
class SelectedLessons {
public:
    // The first lesson of that name.
    const SelectedLesson *find(const QString &name) const;
    const SelectedLesson *find(quint64 serial) const;
    // Where the lesson stands in the order of adding, which is its row's; -1 when gone.
    int position(quint64 serial) const { return at.value(serial, -1); }
    bool contains(const QString &name) const { return names.contains(name); }
    // Whether this page of this site is selected.
    bool contains_page(const QString &site, const QString &path) const
    {
        return pages.contains(page_key(site, path));
    }
    bool contains_file(const QString &file_name) const { return files.contains(file_name); }
    // Appends a lesson and answers its serial.
    quint64 add(const QString &name, const QString &path, const QString &file_name,
                const QString &grade, const QString &site = QString());
    // The same with every field of lesson but its serial.
    quint64 add(SelectedLesson lesson);
    void remove(quint64 serial);
    void clear();
    int size() const { return items.size(); }
    bool isEmpty() const { return items.isEmpty(); }
    const QVector<SelectedLesson> &lessons() const { return items; }
    // Whether this very entry (not one re-added since) is still selected.
    bool still_selected(const SelectedLesson &lesson) const
    {
        return find(lesson.serial) != nullptr;
    }

private:
    static QString page_key(const QString &site, const QString &path);
    static void drop(QHash<QString, int> &counts, const QString &key);
    QVector<SelectedLesson> items;
    // How many entries hold each name, page and file name.
    QHash<QString, int> names;
    QHash<QString, int> pages;
    QHash<QString, int> files;
    QHash<quint64, int> at;  // serial -> position in items
    quint64 next_serial = 1;
};
