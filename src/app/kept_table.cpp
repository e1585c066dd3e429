#include "app/kept_table.h"

#include <QElapsedTimer>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "app/main_korvane.h"

int KeptTable::interval_ms = 1000;

UnfinishedRows rows_to_keep(const KeptSnapshot &snapshot)
{
    UnfinishedRows kept;
    kept.folder = snapshot.folder;
    kept.rows.reserve(snapshot.lessons.size() + snapshot.later.size());
    for (const SelectedLesson &lesson : snapshot.lessons) {
        const QString incomplete = snapshot.incomplete.value(lesson.serial);
        if (incomplete.isEmpty() && snapshot.finished.contains(lesson.serial)) continue;
        kept.rows << KeptRow{lesson.grade,     lesson.week, lesson.subject,
                             lesson.name,      lesson.path, MainKorvane::lesson_id(lesson.path),
                             lesson.file_name, lesson.site, incomplete};
    }
    kept.rows += snapshot.later;
    return kept;
}

// One thread that runs the reads in turn and writes the latest snapshot given.
struct KeptTable::Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> reads;
    std::optional<KeptSnapshot> pending;
    bool busy = false;
    bool quit = false;
    int writes = 0;
    qint64 longest_ns = 0;
    QString file;
    std::thread thread;

    explicit Worker(const QString &file) : file(file), thread([this] { run(); }) {}
    ~Worker()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return quit || !reads.empty() || pending; });
            if (!reads.empty()) {
                std::function<void()> job = std::move(reads.front());
                reads.pop_front();
                busy = true;
                hold.unlock();
                job();
                hold.lock();
            } else if (pending) {
                const KeptSnapshot snapshot = std::move(*pending);
                pending.reset();
                busy = true;
                hold.unlock();
                QElapsedTimer took;
                took.start();
                // A file that cannot be written costs the next start its table, nothing now.
                rows_to_keep(snapshot).save(file);
                const qint64 ns = took.nsecsElapsed();
                hold.lock();
                ++writes;
                longest_ns = qMax(longest_ns, ns);
            } else {
                return;  // quit, with nothing left to do
            }
            busy = false;
            idle.notify_all();
        }
    }

    void write(KeptSnapshot snapshot)
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            pending = std::move(snapshot);  // a write not yet begun gives way to a newer one
        }
        wake.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> hold(lock);
        idle.wait(hold, [this] { return !busy && !pending && reads.empty(); });
    }
};

KeptTable::KeptTable(const QString &file, Take take, QObject *parent)
    : QObject(parent), file(file), take(std::move(take)), worker(std::make_unique<Worker>(file))
{
    clock.setSingleShot(true);
    connect(&clock, &QTimer::timeout, this, &KeptTable::write_now);
}

KeptTable::~KeptTable()
{
    if (dirty) write_now();
    // A read still on its way answers nobody.
    {
        const std::lock_guard<std::mutex> hold(worker->lock);
        worker->reads.clear();
    }
    worker->wait();
}

void KeptTable::read(const QString &folder, std::function<void(UnfinishedRows::Reading)> done)
{
    const QString from = file;
    ++reads_out;
    {
        const std::lock_guard<std::mutex> hold(worker->lock);
        worker->reads.push_back([this, from, folder, done = std::move(done)] {
            UnfinishedRows::Reading reading = UnfinishedRows::read(from);
            const QString root = reading.kept.folder.isEmpty() ? folder : reading.kept.folder;
            if (!reading.kept.rows.isEmpty()) {
                // Finished after the file was last written (the run ended in between): not
                // again, unless it was found incomplete.
                const FinishedRecord record(root);
                QVector<KeptRow> open;
                open.reserve(reading.kept.rows.size());
                for (KeptRow &row : reading.kept.rows)
                    if (!row.incomplete.isEmpty() || !record.has(row)) open << std::move(row);
                reading.kept.rows = std::move(open);
            }
            QMetaObject::invokeMethod(
                this,
                [this, done, reading = std::move(reading)] {
                    --reads_out;
                    done(reading);
                    if (dirty && reads_out == 0) changed();
                },
                Qt::QueuedConnection);
        });
    }
    worker->wake.notify_all();
}

void KeptTable::changed()
{
    dirty = true;
    if (!clock.isActive()) clock.start(interval_ms);
}

void KeptTable::write_now()
{
    clock.stop();
    // Until what the file holds is back in the window, the file is what there is to keep.
    if (stopped || reads_out > 0) return;
    dirty = false;
    worker->write(take());
}

void KeptTable::flush()
{
    write_now();
    worker->wait();
}

void KeptTable::stop_writing()
{
    stopped = true;
    clock.stop();
    dirty = false;
}

int KeptTable::writes_done() const
{
    const std::lock_guard<std::mutex> hold(worker->lock);
    return worker->writes;
}

qint64 KeptTable::longest_write_ns() const
{
    const std::lock_guard<std::mutex> hold(worker->lock);
    return worker->longest_ns;
}
