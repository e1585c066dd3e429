#pragma once

#include <QSet>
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
    QString site;       // base address it was chosen on; empty: the site in force
    QString incomplete;  // downloaded, but the whole-lesson check found this; empty: not so

    bool operator==(const KeptRow &o) const
    {
        return lesson == o.lesson && path == o.path && file_name == o.file_name;
    }
};

// The rows not yet downloaded, in a file of their own, so that a closed, killed or cut-off
// run can be taken up again. Written whole and atomically.
struct UnfinishedRows {
    QString folder;  // the download folder they were to go to
    QVector<KeptRow> rows;

    // What reading the file found.
    struct Reading;
    static Reading read(const QString &file);
    // Empty when the file is absent or cannot be read whole.
    static UnfinishedRows load(const QString &file);
    // False when the file could not be written; the old one then stays as it was.
    bool save(const QString &file) const;

    // A file larger than this is not read (tests lower it).
    static qint64 max_file_bytes;
};

struct UnfinishedRows::Reading {
    enum class State { absent, read, damaged, not_a_file } state = State::absent;
    QString why;  // what is wrong with a damaged file or with what is at the path
    UnfinishedRows kept;
};

// Moves a file that could not be read out of the way, under its name with the time added;
// the name it now has, or empty when it could not be moved.
QString set_aside(const QString &file);

// The lines of the download record under root, read once.
class FinishedRecord {
public:
    explicit FinishedRecord(const QString &root);
    // Whether the record names this lesson as finished (its exact line).
    bool has(const KeptRow &row) const;

private:
    QSet<QString> lines;
};

// Whether the download record under root names this lesson as finished (its exact line).
bool recorded_as_finished(const QString &root, const KeptRow &row);
