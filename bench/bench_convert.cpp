// Conversion of a saved MPEG-TS lesson to MP4 against fetching the same lesson from
// loopback: the time of each, and the longest time the event loop waits meanwhile. The
// ffmpeg program's own remux of the same joined file (no fsync) is timed beside it as the
// floor of what libavformat takes.
// Usage: bench_convert MEDIA_DIR [runs]   (MEDIA_DIR from bench/make_convert_media.sh)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "download/console.h"
#include "download/down_m3u8.h"
#include "fakesite/fake_site.h"
#include "media/mp4_convert.h"
#include "net/transfer.h"
#include "tree/safe_dir.h"

namespace {

// The longest stretch between two visits to the event loop while something runs.
struct GapMeter {
    QElapsedTimer clock;
    qint64 longest = 0;
    void start()
    {
        clock.start();
        longest = 0;
    }
    void visit()
    {
        longest = std::max(longest, clock.elapsed());
        clock.restart();
    }
};

// ffmpeg's stream copy of the same file, as the users would run it; -1 without ffmpeg.
qint64 ffmpeg_remux_ms(const QString &in, const QString &out)
{
    QProcess ffmpeg;
    QElapsedTimer clock;
    clock.start();
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-y", "-i", in, "-c", "copy", "-bsf:a",
                  "aac_adtstoasc", "-movflags", "+faststart", out});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) return -1;
    return clock.elapsed();
}

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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

    std::vector<qint64> fetches, conversions, waits, floors, autos;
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

        const QString lesson = root.filePath(QStringLiteral("grade/lesson.mp4"));
        const QString joined = root.filePath(QStringLiteral("joined.ts"));
        if (!QFile::copy(lesson, joined)) return 1;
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
        const qint64 floor_ms = ffmpeg_remux_ms(joined, root.filePath(QStringLiteral("floor.mp4")));
        std::printf(
            "run %d: fetch+join+check %lld ms (check: %s), conversion %lld ms (%.1f %% of "
            "the fetch), longest event-loop wait during conversion %lld ms, ffmpeg "
            "program %lld ms%s\n",
            run, fetch_ms,
            d.last_saved.problem.isEmpty() ? "whole" : qPrintable(d.last_saved.problem), convert_ms,
            100.0 * convert_ms / std::max<qint64>(1, fetch_ms), gap.longest, floor_ms,
            outcome == ConvertOutcome::converted ? "" : " (NOT CONVERTED)");
        // With conversion after each join, which then reads the lesson once for both.
        QTemporaryDir auto_root;
        DownM3u8 converting(auto_root.path());
        converting.auto_mp4 = true;
        clock.restart();
        converting.get_m3u8(site.url("/l/index.m3u8"), "id", "lesson", "grade");
        autos.push_back(clock.elapsed());
        std::printf("       fetch+join+conversion+check %lld ms%s\n", autos.back(),
                    converting.last_saved.mpegts ? " (NOT CONVERTED)" : "");
        fetches.push_back(fetch_ms);
        conversions.push_back(convert_ms);
        waits.push_back(gap.longest);
        floors.push_back(floor_ms);
    }
    const qint64 fetch_ms = median(fetches);
    std::printf(
        "median of %d: fetch+join+check %lld ms, conversion %lld ms (%.1f %% of the fetch), "
        "longest wait %lld ms (worst %lld ms), ffmpeg program %lld ms (%.1f %% of the "
        "fetch); fetch+join+conversion+check %lld ms\n",
        runs, fetch_ms, median(conversions),
        100.0 * median(conversions) / std::max<qint64>(1, fetch_ms), median(waits),
        *std::max_element(waits.begin(), waits.end()), median(floors),
        100.0 * median(floors) / std::max<qint64>(1, fetch_ms), median(autos));
    return 0;
}
