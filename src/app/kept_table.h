#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/selected_lessons.h"
#include "app/unfinished_rows.h"

// What the kept table is to hold at one moment. Cheap to take on the window's thread (the
// containers are shared until the window next changes them); made into rows elsewhere.
struct KeptSnapshot {
    QString folder;
    QVector<SelectedLesson> lessons;
    QSet<quint64> finished;              // serials downloaded or found downloaded
    QHash<quint64, QString> incomplete;  // serials downloaded, but found incomplete: why
    QVector<KeptRow> later;              // rows read from the file, not yet back in the table
};

// The rows still to download, from a snapshot: the finished ones left out, unless found
// incomplete.
UnfinishedRows rows_to_keep(const KeptSnapshot &snapshot);

// The file of rows not yet downloaded, read and written on a thread of its own so that the
// window never waits for the disk. Changes are gathered and written together, at most once
// an interval; the end of a batch and the exit write at once.
class KeptTable : public QObject {
    Q_OBJECT

public:
    using Take = std::function<KeptSnapshot()>;
    KeptTable(const QString &file, Take take, QObject *parent = nullptr);
    // Writes what changed since the last write and waits for it.
    ~KeptTable() override;

    const QString &file_name() const { return file; }
    // Reads the file on the table's thread, leaving out the rows that the download record
    // under folder names as finished; done gets what was read, on this thread.
    void read(const QString &folder, std::function<void(UnfinishedRows::Reading)> done);
    // The table changed: written within the interval.
    void changed();
    // Written now, without waiting for the disk.
    void write_now();
    // Written now; returns once it is on disk.
    void flush();
    // Nothing is written from now on (what is at the path is not ours to replace).
    void stop_writing();
    bool writing() const { return !stopped; }

    // How long changes gather before they are written (tests shorten it).
    static int interval_ms;

    // Writes done so far and the longest one, for the benchmark.
    int writes_done() const;
    qint64 longest_write_ns() const;

private:
    struct Worker;
    QString file;
    Take take;
    QTimer clock;
    bool dirty = false;
    bool stopped = false;
    int reads_out = 0;  // reads whose rows have not yet reached the window
    std::unique_ptr<Worker> worker;
};
