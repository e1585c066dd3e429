// Times one stream download: bench_fetch <playlist-url> <download-root> [--one-at-a-time]
// Prints one line of key=value figures that run_fetch_bench.sh reads. BENCH_TRACE=1 also
// prints each console line but the segment lines, with its time, on stderr.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "base/download_error.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "net/transfer.h"

namespace {

// Peak resident memory in KiB: VmHWM, or ru_maxrss when /proc is not there.
long peak_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char *argv[])
{
    net::global_init();
    QCoreApplication app(argc, argv);
    const bool one_at_a_time = argc == 4 && qstrcmp(argv[3], "--one-at-a-time") == 0;
    if (argc != 3 && !one_at_a_time) {
        std::fprintf(stderr,
                     "usage: bench_fetch <playlist-url> <download-root> [--one-at-a-time]\n");
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[1]);
    const QString root = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QDir().mkpath(root);

    // Printing one line per segment would be measured along with the transfer; the
    // phase lines still mark where the time goes.
    QElapsedTimer clock;
    long lines = 0;
    double started = 0, fetched = 0, joined = 0;
    set_console_sink([&](const QString &line) {
        ++lines;
        const double at = double(clock.nsecsElapsed()) / 1e9;
        if (qEnvironmentVariableIsSet("BENCH_TRACE") &&
            !line.startsWith(QStringLiteral("正在下载")))
            std::fprintf(stderr, "%8.3f %s\n", at, qPrintable(line.left(20).replace('\n', '|')));
        if (line.startsWith(QStringLiteral("开始下载"))) started = at;
        if (line.startsWith(QStringLiteral("分段下载完成"))) fetched = at;
        if (line.startsWith(QStringLiteral("合并文件完毕"))) joined = at;
    });

    DownM3u8 down(root);
    // The comparison: every segment through check_down, one transfer at a time.
    net::SegmentSession serial;
    if (one_at_a_time)
        down.transfer = [&serial](const QString &url, const QString &path) {
            QFile target(path);
            // Not truncated, as in the transfer: ext4 writes a truncated file out when it closes.
            if (!target.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) return net::Result();
            return serial.fetch_to_file(url, target.handle());
        };
    clock.start();
    try {
        down.get_m3u8(url, QStringLiteral("bench"), QStringLiteral("bench"),
                      QStringLiteral("grade"));
    } catch (const DownloadError &e) {
        std::fprintf(stderr, "bench_fetch: %s\n", e.what());
        return 1;
    } catch (const DownloadAborted &) {
        std::fprintf(stderr, "bench_fetch: aborted\n");
        return 1;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    set_console_sink({});

    if (down.last_outcome != LessonOutcome::downloaded) {
        std::fprintf(stderr, "bench_fetch: the lesson was not downloaded\n");
        return 1;
    }
    const qint64 bytes = QFileInfo(root + QStringLiteral("/grade/bench.mp4")).size();
    const double mb_per_s = seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
    std::printf(
        "seconds=%.3f bytes=%lld mb_per_s=%.1f peak_mib=%.1f connections=%ld "
        "console_lines=%ld playlist_s=%.3f segments_s=%.3f join_s=%.3f cleanup_s=%.3f\n",
        seconds, static_cast<long long>(bytes), mb_per_s, double(peak_kib()) / 1024.0,
        down.connections_opened() + serial.connections_opened(), lines, started, fetched - started,
        joined - fetched, seconds - joined);
    return 0;
}
