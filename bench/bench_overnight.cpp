// An unattended batch without a window, for the overnight benchmark: fetches the lessons
// kept in a rows file (or, the first time, the lesson pages given) into ROOT, the way the
// window's batch does, and takes each one off the rows file once it is saved. Killed at any
// moment and started again with the same arguments, it goes on where it was.
//
//   bench_overnight BASE_URL ROOT ROWS_FILE BYTES_FILE [LESSON_PAGE_PATH...]
//
// BYTES_FILE gets the body bytes this run has received, rewritten every 200 ms and at the
// end. The console lines go to standard output, each as it is printed. Exit status 0 when
// every kept lesson is saved, 1 when some failed.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "app/unfinished_rows.h"
#include "base/download_error.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "download/line_watch.h"
#include "download/try_again.h"
#include "net/transfer.h"
#include "site/catalogue.h"
#include "site/page_fetch.h"

namespace {

QString lesson_id(const QString &path)
{
    QString id = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return id.remove(QStringLiteral(".html"));
}

void write_bytes(const QString &file, qint64 bytes)
{
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QByteArray::number(bytes) + '\n');
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 4) {
        std::fprintf(stderr,
                     "usage: bench_overnight BASE_URL ROOT ROWS_FILE BYTES_FILE [PAGE...]\n");
        return 2;
    }
    const QString base = args[0], root = args[1], rows_file = args[2], bytes_file = args[3];
    net::global_init();
    // Compared with a fault-free run's by the benchmark scripts.
    set_console_sink([](const QString &line) {
        std::fputs(line.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });

    UnfinishedRows kept = UnfinishedRows::load(rows_file);
    if (kept.rows.isEmpty() && args.size() > 4) {
        kept.folder = root;
        for (const QString &path : args.mid(4)) {
            const QString id = lesson_id(path);
            kept.rows << KeptRow{QStringLiteral("三年级"),
                                 QStringLiteral("第一周"),
                                 QStringLiteral("数学"),
                                 id,
                                 path,
                                 id,
                                 QStringLiteral("三年级-第一周-数学-") + id,
                                 QString(),
                                 QString()};
        }
        kept.save(rows_file);
    }

    QDir().mkpath(root);
    DownM3u8 d(root);
    d.line.on_wait = [](qint64 ms) {
        if (ms >= 0 && ms % 10000 < 1000) std::fprintf(stderr, "line down, waited %lld ms\n", ms);
    };
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { write_bytes(bytes_file, d.bytes_arrived()); });
    tick.start(200);

    int failed = 0;
    const QVector<KeptRow> rows = kept.rows;
    for (const KeptRow &row : rows) {
        if (recorded_as_finished(root, row)) {
            kept.rows.removeOne(row);
            continue;
        }
        try {
            const QString url = base + row.path;
            // As the window's batch fetches a lesson page: cuts and server errors tried
            // again, a site out of reach waited for.
            std::unique_ptr<site::HtmlDocument> page;
            const net::Result r = try_until_settled(url, d.line, [] { return false; }, [&] {
                try {
                    page = site::fetch_page(url);
                } catch (const site::PageError &e) {
                    if (e.unreadable_page()) throw DownloadError(e.reason());
                    page.reset();
                    return e.result();
                }
                net::Result ok;
                ok.outcome = net::Outcome::ok;
                return ok;
            });
            if (!page) throw DownloadError(QStringLiteral("lesson page: ") + r.reason);
            const std::optional<QString> stream = site::stream_address(*page);
            if (!stream) throw DownloadError(QStringLiteral("no stream in ") + url);
            d.down_message_box(nullptr, *stream, row.id, row.file_name, row.grade);
            kept.rows.removeOne(row);
            kept.save(rows_file);
        } catch (const std::exception &e) {
            ++failed;
            std::fprintf(stderr, "failed: %s: %s\n", qPrintable(row.path), e.what());
        }
    }
    write_bytes(bytes_file, d.bytes_arrived());
    return failed == 0 ? 0 : 1;
}
