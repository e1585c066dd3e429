// A term's worth of rows: for 100, 1,000 and 10,000 rows (or the counts given), the time to add
// them at once, the event loop's longest wait while they are added, and, with them all in the
// table, a batch of its first lessons against the fake site: its longest wait, the lessons it
// saves a minute, and the memory then. The window is shown and keeps its table in a file, as
// the installed program does.
//   bench_term_add [rows...]      (QT_QPA_PLATFORM=offscreen unless set)
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/fake_site.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "loop_gap.h"
#include "net/transfer.h"
#include "proc_status.h"

namespace {

// Lessons the batch fetches: the first rows of the table; the rest are never reached.
constexpr int batch_lessons = 40;

struct Figures {
    int rows = 0;
    double add_s = 0;
    double add_gap_ms = 0;  // the loop thread's own time
    double add_gap_wall_ms = 0;
    double batch_gap_ms = 0;
    double batch_gap_wall_ms = 0;
    double per_minute = 0;
    QByteArray rss;
    QByteArray hwm;
};

Figures measure(int rows, const QVector<ServedLesson> &served)
{
    Figures f;
    f.rows = rows;
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    MainKorvane w;
    w.set_dialogs(&dialogs);
    w.download_path = dir.filePath("downloads");
    w.keep_rows(dir.filePath("kept_rows"));
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) std::fprintf(stderr, "window not exposed\n");

    QVector<QPair<QString, QString>> lessons;
    for (int i = 0; i < rows; ++i) {
        const QString path = i < served.size() ? served[i].page_path
                                               : QStringLiteral("/tbkt/weike/unread%1.html").arg(i);
        lessons.append({QStringLiteral("微课-第%1课").arg(i), path});
    }
    {
        const LoopGap gap;
        QElapsedTimer clock;
        clock.start();
        w.add_lessons(lessons,
                      {QStringLiteral("一年级"), QStringLiteral("第1周"), QStringLiteral("数学")});
        f.add_s = clock.nsecsElapsed() / 1e9;
        f.add_gap_ms = gap.longest_own_ms();
        f.add_gap_wall_ms = gap.longest_ms();
    }
    QApplication::processEvents();

    // The batch stops once its first lessons are saved.
    const int take = qMin(rows, batch_lessons);
    int saved = 0;
    QElapsedTimer batch_clock;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!w.d) return;
        saved = 0;
        for (int i = 0; i < take; ++i)
            if (QFile::exists(
                    dir.filePath("downloads/一年级/一年级-第1周-数学-微课-第%1课.mp4").arg(i)))
                ++saved;
        if (saved >= take) w.d->abort();
    });
    watch.start(20);
    {
        const LoopGap gap;
        batch_clock.start();
        w.download();
        f.batch_gap_ms = gap.longest_own_ms();
        f.batch_gap_wall_ms = gap.longest_ms();
    }
    watch.stop();
    f.per_minute = saved / (batch_clock.nsecsElapsed() / 6e10);
    f.rss = status_field("VmRSS");
    f.hwm = status_field("VmHWM");
    return f;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    net::global_init();
    QApplication app(argc, argv);
    set_console_sink([](const QString &) {});
    QVector<int> counts;
    for (int i = 1; i < argc; ++i) counts << atoi(argv[i]);
    if (counts.isEmpty()) counts = {100, 1000, 10000};

    FakeSite site;
    if (!site.start()) return 1;
    qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
    QVector<ServedLesson> served;
    for (int i = 0; i < batch_lessons; ++i)
        served << serve_lesson(site, QStringLiteral("T%1").arg(i), 4, 64 * 1024);

    std::printf(
        "| rows | add (s) | add: longest wait (ms, own / wall) | batch: longest wait (ms, "
        "own / wall) | lessons saved a minute | VmRSS | VmHWM |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const int rows : counts) {
        const Figures f = measure(rows, served);
        std::printf("| %d | %.2f | %.0f / %.0f | %.0f / %.0f | %.0f | %s | %s |\n", f.rows, f.add_s,
                    f.add_gap_ms, f.add_gap_wall_ms, f.batch_gap_ms, f.batch_gap_wall_ms,
                    f.per_minute, f.rss.constData(), f.hwm.constData());
        std::fflush(stdout);
    }
    return 0;
}
