// The soak batch without a screen: prints the time it takes and the peak memory.
// Usage: bench_soak [lessons] [segments] [segment bytes] [seed]

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/soak_site.h"
#include "net/transfer.h"
#include "proc_status.h"

// Runs a batch of generated lessons through the main window and reports time, peak memory and how
// many output files match byte for byte. The site, the window and the scripted dialogs share this
// one process, so the memory figures include the served data. Lessons are queued first, then a
// single button click is timed, and the files are read back once it returns.
int main(int argc, char **argv)
{
    // QApplication picks its platform plugin when constructed, so this must come first; a
    // non-empty setting is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The fallback covers only a missing argument: text that is not a number gives 0.
    const auto arg = [&args](int i, int fallback) {
        return args.size() > i ? args[i].toInt() : fallback;
    };
    const int lessons = arg(1, 30), segments = arg(2, 100), bytes = arg(3, 2048);
    const quint32 seed = quint32(arg(4, 20240611));

    FakeSite site;
    if (!site.start()) {
        std::fprintf(stderr, "bench_soak: the fake site did not start\n");
        return 1;
    }
    qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
    net::Limits limits;
    limits.connect_timeout_ms = 1000;
    limits.stall_ms = 150;
    net::set_limits(limits);
    const SoakPlan plan = serve_soak(site, seed, lessons, segments, bytes);
    QTemporaryDir tmp;

    int retries = 0;
    // Each matching line adds 1, as the bool converts to int.
    set_console_sink([&retries](const QString &l) { retries += l.startsWith("Reloading"); });
    ScriptedDialogs dialogs;
    MainKorvane w;
    w.set_dialogs(&dialogs);
    w.download_path = tmp.path();
    w.grade_name = QStringLiteral("七年级");
    for (const SoakLesson &l : plan.lessons) w.down_subject(l.id, l.page_path);

    // VmHWM is a high-water mark that does not fall when memory is freed, so setup peaks are
    // already in this reading.
    const QByteArray rss_before = status_field("VmHWM");
    QElapsedTimer clock;
    clock.start();
    w.btn_down->click();
    const double seconds = clock.elapsed() / 1000.0;
    set_console_sink({});

    int whole = 0;
    for (const SoakLesson &l : plan.lessons) {
        QFile f(tmp.path() + "/七年级/七年级---" + l.id + ".mp4");
        // A file that cannot be opened adds 0, just as one with differing bytes does.
        whole += f.open(QIODevice::ReadOnly) && f.readAll() == l.joined;
    }
    std::printf("lessons %d x segments %d x %d bytes, %d stalled segments, %d retry lines\n",
                lessons, segments, bytes, int(plan.stalled.size()), retries);
    std::printf("time %.2f s, lessons whole %d/%d, failure boxes %d\n", seconds, whole, lessons,
                int(dialogs.shown.size()));
    std::printf("VmHWM before the batch %s, after %s\n", rss_before.constData(),
                status_field("VmHWM").constData());
    return whole == lessons ? 0 : 1;
}
