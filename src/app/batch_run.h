#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <exception>
#include <memory>
#include <optional>

#include "app/selected_lessons.h"
#include "app/transfer_rate.h"

class DownM3u8;
class LessonAhead;
class MainKorvane;
class QObject;

namespace site {
class HtmlDocument;
}

// One download batch from its start to its summary: what it has done so far, where the lesson
// being fetched stands, whether it is held, and the folders that took its files. It sets the
// downloader's callbacks for each lesson and clears them however it ends. The window owns it
// for the batch's life and shows what it holds.
class BatchRun {
public:
    struct Tally {
        int downloaded = 0;
        int incomplete = 0;  // of the downloaded: failed the whole-lesson check
        int skipped = 0;
        int failed = 0;
    };
    // Where the lesson being fetched stands, for the status line.
    struct LessonProgress {
        quint64 lesson = 0;  // the serial whose row shows the bar; 0 once it is done
        int position = 0;
        int count = 0;
        int segment = 0;
        int segments = 0;
        qint64 bytes = 0;            // of the segments done
        qint64 arrived_before = -1;  // bytes the batch had received when it began; -1: none yet
    };
    // What the batch has fetched so far and has still before it, for its time left.
    struct SoFar {
        int lessons = 0;
        qint64 bytes = 0;
        qint64 ms = 0;     // the time those lessons took, each from its page to its check
        int later = 0;     // lessons after the current one
        qint64 began = 0;  // the batch's clock when the current lesson began
    };

    // asker is the parent of the batch's boxes.
    BatchRun(MainKorvane &window, DownM3u8 &downloader, QObject *asker,
             QVector<SelectedLesson> lessons);
    ~BatchRun();
    BatchRun(const BatchRun &) = delete;
    BatchRun &operator=(const BatchRun &) = delete;

    // Every lesson in turn, then the summary (or what was done before a stop).
    void run();

    Tally tally;
    LessonProgress progress;
    SoFar so_far;
    bool held = false;  // waiting for the line or for disk space; the status line says so
    TransferRate rate;
    QElapsedTimer clock;  // since the batch began
    QStringList folders;  // grade folders that took this batch's files

private:
    enum class Next { go_on, stop_here, stop_after };
    Next run_lesson(int i);
    // The downloader's callbacks for lesson i; unwire clears them.
    void wire(int i, const QString &lead, const QString &folder);
    void unwire();
    void show_hold(const QString &text);
    QString hold_said;  // what the hold last said
    // Fetches lesson i's page and the lesson; throws as the downloader does.
    void fetch(int i);
    // Lesson i's page: the one fetched ahead, or else fetched now, cuts and server errors
    // tried again, an outage waited out.
    std::unique_ptr<site::HtmlDocument> fetch_page(int i, const QString &url, long *status);
    // Lesson i is on its last segments: the next lesson's page and playlist may come now.
    void look_ahead(int i);
    // The next lesson is all on its way: the one after it may begin too.
    void look_further();
    // The selected lesson after i; -1: none.
    int next_selected(int i) const;
    // Lesson next's page when it may be fetched ahead of its turn.
    std::optional<QString> page_ahead(int next);
    void take_outcome(const SelectedLesson &lesson);
    // True when the batch is to stop after this failure.
    bool take_failure(const SelectedLesson &lesson, const std::exception &e);
    // The folder itself failed (gone, read-only): every later lesson would fail the same way.
    bool folder_failed();
    // Lessons from first on were not downloaded: the one stopped, and those never begun.
    void stopped(int first);

    MainKorvane &w;
    DownM3u8 &downloader;
    QObject *asker;
    const QVector<SelectedLesson> lessons;
    const QString root;
    std::unique_ptr<LessonAhead> ahead;    // the next lesson, or the one in progress
    std::unique_ptr<LessonAhead> further;  // the one after it, once the next is all on its way
    int current = 0;                       // the lesson in progress
};
