#pragma once

#include <QString>
#include <QVector>

// One row of the selected-lessons table as it is kept between runs.
struct KeptRow {
    QString grade;
    QString week;
    QString subject;
    QString lesson;     // the lesson name, the row's key
    QString path;       // lesson page path
    QString id;         // lesson id
    QString file_name;  // grade-week-subject-lesson, as it was made when the row was added

    bool operator==(const KeptRow &o) const
    {
        return lesson == o.lesson && path == o.path && file_name == o.file_name;
    }
};

// The rows not yet downloaded, in a file of their own, so that a closed, killed or cut-off
// run can be taken up again. Written whole and atomically on every change.
struct UnfinishedRows {
    QString folder;  // the download folder they were to go to
    QVector<KeptRow> rows;

    // Empty when the file is absent or not one of ours.
    static UnfinishedRows load(const QString &file);
    // False when the file could not be written; the old one then stays as it was.
    bool save(const QString &file) const;
};

// Whether the download record under root names this lesson as finished (its exact line).
bool recorded_as_finished(const QString &root, const KeptRow &row);
