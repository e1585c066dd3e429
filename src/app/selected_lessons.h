#pragma once

#include <QString>
#include <QVector>

// One lesson chosen for download.
struct SelectedLesson {
    QString name;       // lesson name as the picker emitted it; the key
    QString path;       // lesson page path as the catalogue gave it
    QString file_name;  // grade-week-subject-lesson
    QString grade;      // grade name when it was added: its file goes into that grade's folder
    QString site;       // base address it was chosen from; empty: the site in force
    quint64 serial = 0; // tells a lesson re-added after deletion from the original
};

// Lesson name -> lesson, in the order of adding.
class SelectedLessons {
public:
    const SelectedLesson *find(const QString &name) const;
    bool contains(const QString &name) const { return find(name) != nullptr; }
    // Appends a lesson under a name not yet present; returns false for a repeat.
    bool add(const QString &name, const QString &path, const QString &file_name,
             const QString &grade, const QString &site = QString());
    void remove(const QString &name);
    void clear() { items.clear(); }
    int size() const { return items.size(); }
    bool isEmpty() const { return items.isEmpty(); }
    const QVector<SelectedLesson> &lessons() const { return items; }
    // Whether this very entry (not a later one of the same name) is still selected.
    bool still_selected(const SelectedLesson &lesson) const;

private:
    QVector<SelectedLesson> items;
    quint64 next_serial = 1;
};
