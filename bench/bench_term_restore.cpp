// A term's kept table in the window: for 100, 1,000 and 10,000 rows (or the counts given),
// the time from keep_rows to the last row back in the table, the event loop's longest stall
// meanwhile (wall clock, and the loop thread's own time), then rows changing for a few
// seconds (one added every 5 ms): the kept table's writes, the longest of them on its
// thread, and the loop's longest stall; peak and current resident memory.
//
//   bench_term_restore [ROWS...]
//
// Runs headless (QT_QPA_PLATFORM=offscreen unless set). Prints a Markdown table.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/kept_table.h"
#include "app/main_korvane.h"
#include "app/unfinished_rows.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "loop_gap.h"
#include "proc_status.h"

namespace {

KeptRow row_of(int i)
{
    const QString id = QStringLiteral("L%1").arg(i);
    const QString lesson = QStringLiteral("微课-第%1课 认识图形").arg(i);
    return KeptRow{QStringLiteral("三年级"),
                   QStringLiteral("第%1周").arg(i % 20 + 1),
                   QStringLiteral("数学"),
                   lesson,
                   QStringLiteral("/tbkt/weike/%1.html").arg(id),
                   id,
                   QStringLiteral("三年级-第%1周-数学-").arg(i % 20 + 1) + lesson,
                   QStringLiteral("http://127.0.0.1:8808"),
                   QString()};
}

void wait_until(const std::function<bool()> &done)
{
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

struct Figures {
    double restore_ms = 0;
    double restore_stall_ms = 0;
    double restore_stall_own_ms = 0;
    int writes = 0;
    double longest_write_ms = 0;
    double change_stall_ms = 0;
    double change_stall_own_ms = 0;
    QByteArray hwm;
    QByteArray rss;
};

Figures run(int rows)
{
    Figures f;
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/unfinished-lessons.json";
    UnfinishedRows table;
    table.folder = tmp.path();
    for (int i = 0; i < rows; ++i) table.rows << row_of(i);
    table.save(file);

    ScriptedDialogs dialogs;
    MainKorvane w;
    w.set_dialogs(&dialogs);
    w.download_path = tmp.path();
    w.show();
    QCoreApplication::processEvents();
    {
        const LoopGap gap;
        QElapsedTimer clock;
        clock.start();
        w.keep_rows(file);
        wait_until([&w] { return !w.restoring_rows(); });
        f.restore_ms = double(clock.nsecsElapsed()) / 1e6;
        f.restore_stall_ms = gap.longest_ms();
        f.restore_stall_own_ms = gap.longest_own_ms();
    }
    {
        const LoopGap gap;
        int added = 0;
        QTimer add;
        QObject::connect(&add, &QTimer::timeout, [&] {
            w.grade_name = QStringLiteral("四年级");
            w.week_name = QStringLiteral("第一周");
            w.subject_name = QStringLiteral("语文");
            w.down_subject(QStringLiteral("微课-新%1").arg(added),
                           QStringLiteral("/tbkt/weike/N%1.html").arg(added));
            ++added;
        });
        add.start(5);
        QElapsedTimer clock;
        clock.start();
        wait_until([&clock] { return clock.elapsed() >= 3500; });
        add.stop();
        f.change_stall_ms = gap.longest_ms();
        f.change_stall_own_ms = gap.longest_own_ms();
    }
    w.write_kept_rows();
    f.writes = w.kept_table()->writes_done();
    f.longest_write_ms = double(w.kept_table()->longest_write_ns()) / 1e6;
    f.hwm = status_field("VmHWM");
    f.rss = status_field("VmRSS");
    return f;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    set_console_sink([](const QString &) {});
    QVector<int> counts;
    for (int i = 1; i < argc; ++i) counts << QByteArray(argv[i]).toInt();
    if (counts.isEmpty()) counts = {100, 1000, 10000};
    std::printf(
        "| rows | restore ms | restore stall ms (own) | writes in 3.5 s of changes "
        "| longest write ms | stall while changing ms (own) | VmHWM | VmRSS |\n"
        "|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const int rows : counts) {
        const Figures f = run(rows);
        std::printf("| %d | %.0f | %.1f (%.1f) | %d | %.1f | %.1f (%.1f) | %s | %s |\n", rows,
                    f.restore_ms, f.restore_stall_ms, f.restore_stall_own_ms, f.writes,
                    f.longest_write_ms, f.change_stall_ms, f.change_stall_own_ms, f.hwm.constData(),
                    f.rss.constData());
        std::fflush(stdout);
    }
    return 0;
}
