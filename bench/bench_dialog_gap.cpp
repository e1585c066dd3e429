// How long the event loop leaves sockets unserviced while a modal box is open in the
// middle of a lesson: bench_dialog_gap [segments] [segment-MiB] [box-seconds]
// (segments are served at about 12 MiB/s per connection)
// Prints one line of key=value figures; runs headless with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "download/console.h"
#include "download/down_m3u8.h"
#include "fakesite/fake_site.h"
#include "fakesite/stream_server.h"
#include "fakesite/pages.h"
#include "net/transfer.h"

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    net::global_init();
    QApplication app(argc, argv);
    const int segments = argc > 1 ? atoi(argv[1]) : 40;
    const int mib = argc > 2 ? atoi(argv[2]) : 2;
    const int box_ms = (argc > 3 ? atoi(argv[3]) : 3) * 1000;

    FakeSite site;
    if (!site.start()) return 1;
    // Paced by the server, so the lesson is still running when the box opens.
    StreamServer media;
    StreamServer::Options paced;
    paced.chunk_bytes = 64 * 1024;
    paced.chunk_pause_ms = 5;
    if (!media.start(paced)) return 1;
    QStringList uris;
    const QByteArray body(mib * 1024 * 1024, 'x');
    for (int i = 0; i < segments; ++i) {
        media.set_file(QStringLiteral("/s%1.ts").arg(i), body);
        uris << media.url(QStringLiteral("/s%1.ts").arg(i));
    }
    site.set_file("/gap/index.m3u8", pages::media_playlist(uris), "application/vnd.apple.mpegurl");
    QTemporaryDir root;
    set_console_sink([](const QString &) {});

    // A zero timer runs once per event-loop pass: the longest time between two runs is
    // the longest a ready socket can wait to be serviced.
    QElapsedTimer clock;
    qint64 last = -1, gap_in_box = 0, gap_outside = 0, passes_in_box = 0;
    qint64 bytes_at_open = 0, bytes_at_close = 0;
    bool in_box = false;
    QTimer pass;
    QObject::connect(&pass, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) {
            qint64 &gap = in_box ? gap_in_box : gap_outside;
            gap = qMax(gap, now - last);
        }
        if (in_box) ++passes_in_box;
        last = now;
    });
    const auto cached = [&] {
        qint64 n = 0;
        for (const QFileInfo &f : QDir(root.path() + "/cache").entryInfoList(QDir::Files))
            n += f.size();
        return n;
    };
    QTimer::singleShot(300, [&] {
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("..."));
        QTimer::singleShot(box_ms, &box, &QMessageBox::accept);
        bytes_at_open = cached();
        in_box = true;
        last = clock.nsecsElapsed();
        box.exec();
        in_box = false;
        bytes_at_close = cached();
        last = clock.nsecsElapsed();
    });

    DownM3u8 down(root.path());
    clock.start();
    pass.start(0);
    down.get_m3u8(site.url("/gap/index.m3u8"), "gap", "gap", "grade");
    pass.stop();
    std::printf("gap_in_box_ms=%.2f gap_outside_ms=%.2f passes_in_box=%lld "
                "mib_read_in_box=%.1f seconds=%.3f outcome=%s\n",
                double(gap_in_box) / 1e6, double(gap_outside) / 1e6,
                static_cast<long long>(passes_in_box),
                double(bytes_at_close - bytes_at_open) / 1048576.0,
                double(clock.nsecsElapsed()) / 1e9,
                down.last_outcome == LessonOutcome::downloaded ? "downloaded" : "not downloaded");
    return 0;
}
