// Conversion of a saved MPEG-TS lesson to MP4 against fetching the same lesson from
// loopback: the time of each, and the longest time the event loop waits meanwhile.
// Usage: bench_convert MEDIA_DIR [runs]   (MEDIA_DIR from bench/make_convert_media.sh)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "download/console.h"
#include "download/down_m3u8.h"
#include "download/mp4_convert.h"
#include "download/safe_dir.h"
#include "fakesite/fake_site.h"
#include "net/transfer.h"

namespace {

// The longest stretch between two visits to the event loop while something runs.
struct GapMeter {
    QElapsedTimer clock;
    qint64 longest = 0;
    void start() { clock.start(); longest = 0; }
    void visit()
    {
        longest = std::max(longest, clock.elapsed());
        clock.restart();
    }
};

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_convert MEDIA_DIR [runs]\n");
        return 2;
    }
    const QDir media(QString::fromLocal8Bit(argv[1]));
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    net::global_init();
    set_console_sink([](const QString &) {});

    FakeSite site;
    if (!site.start()) return 1;
    qint64 bytes = 0;
    for (const QString &name : media.entryList(QDir::Files)) {
        QFile f(media.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) return 1;
        const QByteArray body = f.readAll();
        bytes += name.endsWith(QLatin1String(".ts")) ? body.size() : 0;
        site.set_file("/l/" + name, body, "video/mp2t");
    }
    std::printf("lesson: %d segments, %.1f MiB\n", media.entryList({"*.ts"}).size(),
                bytes / 1048576.0);

    for (int run = 1; run <= runs; ++run) {
        QTemporaryDir root;
        GapMeter gap;
        DownM3u8 d(root.path());
        d.on_segment = [&gap](int, int, qint64) { gap.visit(); };
        QElapsedTimer clock;
        clock.start();
        gap.start();
        d.get_m3u8(site.url("/l/index.m3u8"), "id", "lesson", "grade");
        const qint64 fetch_ms = clock.elapsed();

        const SafeDir folder = SafeDir::open_root(root.path()).open_folder("grade");
        gap.start();
        clock.restart();
        const ConvertOutcome outcome = convert_to_mp4(folder, "lesson.mp4", [&gap](double) {
            gap.visit();
            QCoreApplication::processEvents();
            return true;
        });
        gap.visit();
        const qint64 convert_ms = clock.elapsed();
        std::printf("run %d: fetch+join+check %lld ms (check: %s), conversion %lld ms (%.1f %% of "
                    "the fetch), longest event-loop wait during conversion %lld ms%s\n",
                    run, fetch_ms,
                    d.last_saved.problem.isEmpty() ? "whole" : qPrintable(d.last_saved.problem),
                    convert_ms, 100.0 * convert_ms / std::max<qint64>(1, fetch_ms), gap.longest,
                    outcome == ConvertOutcome::converted ? "" : " (NOT CONVERTED)");
    }
    return 0;
}
