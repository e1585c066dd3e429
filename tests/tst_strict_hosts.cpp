#include <QtTest>

#include "aes_fixture.h"
#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "fakesite/pages.h"
#include "fakesite/stream_server.h"

using namespace download_fixture;

Q_DECLARE_METATYPE(StreamServer::Options)

namespace {

constexpr int segment_count = 12;

QByteArray segment_bytes(int i, int size = 20000)
{
    QByteArray b = QByteArray("segment ") + QByteArray::number(i) + '|';
    while (b.size() < size) b += char((b.size() * 29 + i) & 0xff);
    return b;
}

}  // namespace

// Hosts that take only so many connections or requests at once slow a lesson down and
// never fail it: whatever one at a time completes, the program completes, alike.
class TestStrictHosts : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    void initTestCase() { net::global_init(); }
    void init()
    {
        begin_case();
        net::Limits l = short_waits(2000);
        l.retry_after_max_ms = 3000;
        net::set_limits(l);
    }
    void cleanup() { end_case(); }

    void strict_host_data()
    {
        QTest::addColumn<StreamServer::Options>("options");
        QTest::addColumn<int>("busy_segment");  // >= 0: this one is always answered 503
        QTest::addColumn<QString>("failure");   // empty: the lesson completes
        const auto row = [](const char *name, auto set, int busy_segment = -1,
                            const QString &failure = QString()) {
            StreamServer::Options o;
            o.reply_delay_ms = 30;  // replies overlap
            set(o);
            QTest::newRow(name) << o << busy_segment << failure;
        };
        row("one request at a time, 503 beyond", [](auto &o) { o.max_requests = 1; });
        row("two requests at a time, 503 beyond", [](auto &o) { o.max_requests = 2; });
        row("one connection, others reset", [](auto &o) { o.max_connections = 1; });
        row("two connections, others reset", [](auto &o) { o.max_connections = 2; });
        row("503 beyond one, with Retry-After", [](auto &o) {
            o.max_requests = 1;
            o.retry_after_seconds = 1;
        });
        row("every fourth connection dropped mid-body", [](auto &o) { o.drop_every_nth = 4; });
        // One at a time gets the 503 too: an error status on the host's only transfer.
        row(
            "one segment always 503", [](auto &) {}, 5, QStringLiteral("服务器返回错误 503"));
    }

    void strict_host()
    {
        QFETCH(StreamServer::Options, options);
        QFETCH(int, busy_segment);
        QFETCH(QString, failure);
        StreamServer server;
        QVERIFY(server.start(options));
        QStringList uris;
        QByteArray joined;
        for (int i = 0; i < segment_count; ++i) {
            server.set_file(QStringLiteral("/s%1.ts").arg(i), segment_bytes(i));
            uris << QStringLiteral("s%1.ts").arg(i);
            joined += segment_bytes(i);
        }
        server.set_file("/index.m3u8", pages::media_playlist(uris));
        const QString busy_path = QStringLiteral("/s%1.ts").arg(busy_segment);
        if (busy_segment >= 0) server.set_fault(busy_path, StreamServer::Fault::busy, 1000, false);

        DownM3u8 d(root);
        QString reason;
        try {
            d.get_m3u8(server.url("/index.m3u8"), "strict", "lesson", "grade");
            d.get_m3u8(server.url("/index.m3u8"), "strict", "again", "grade");
        } catch (const DownloadError &e) {
            reason = e.plain_reason();
        }

        QCOMPARE(reason, failure);
        QVERIFY2(server.busy() + server.resets() + server.faults() > 0,
                 "the host was never strict");
        if (!failure.isEmpty()) {
            QCOMPARE(lines,
                     finished_lines("lesson", "strict", busy_segment + 1).mid(0, busy_segment + 2));
            QVERIFY(!QFileInfo::exists(root + "/grade/lesson.mp4"));
            return;
        }
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), joined);
        QCOMPARE(read_file(root + "/grade/again.mp4"), joined);
        QCOMPARE(lines, finished_lines("lesson", "strict", segment_count) +
                            finished_lines("again", "strict", segment_count));
        if (options.retry_after_seconds > 0)
            QVERIFY2(server.first_gap_after_busy_ms() >= options.retry_after_seconds * 1000 - 50,
                     qPrintable(QString::number(server.first_gap_after_busy_ms())));
    }

    // Keys come several at a time: a lesson's keys take less than one key's deadline
    // although one after another they would take far more.
    void keys_in_flight()
    {
        net::Limits l = net::limits();
        l.deadline_ms = 1000;
        net::set_limits(l);
        FakeSite site;
        QVERIFY(site.start());
        const int count = 12;
        const KeyedLesson lesson(count, [](int i) { return segment_bytes(i, 3000); });
        for (int i = 0; i < count; ++i) {
            Reply k;
            k.body = lesson.keys[i];
            k.content_type = "application/octet-stream";
            k.delay_ms = 150;  // twelve of them one after another: 1.8 s
            site.set(QStringLiteral("/keys/k%1").arg(i), k);
            site.set_file(QStringLiteral("/keys/s%1.ts").arg(i), lesson.segments[i], "video/mp2t");
        }
        site.set_file("/keys/index.m3u8", lesson.playlist, m3u8_type);

        DownM3u8 d(root);
        QList<int> progress;
        QElapsedTimer clock;
        qint64 keys_took = -1;
        int keys_at_once = 0;
        d.on_key = [&](int k, int n) {
            QCOMPARE(n, count);
            progress << k;
            if (k == 0) clock.start();
            if (k == n) {
                keys_took = clock.elapsed();
                keys_at_once = site.peak_requests();
            }
        };
        d.get_m3u8(site.url("/keys/index.m3u8"), "keys", "lesson", "grade");

        QCOMPARE(read_file(root + "/grade/lesson.mp4"), lesson.plain);
        QCOMPARE(progress, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        QVERIFY2(keys_at_once > 1, "keys came one at a time");
        QVERIFY2(keys_took < l.deadline_ms, qPrintable(QString::number(keys_took)));
        QCOMPARE(lines, finished_lines("lesson", "keys", count));
    }

    void stop_ends_the_key_wait()
    {
        FakeSite site;
        QVERIFY(site.start());
        Reply k;
        k.body = QByteArray(16, 'k');
        k.stall_first = 100;
        k.stall_ms = 5000;
        site.set("/stop/k", k);
        site.set_file("/stop/index.m3u8",
                      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\ns0.ts\n"
                      "#EXT-X-ENDLIST\n",
                      m3u8_type);

        DownM3u8 d(root);
        QElapsedTimer clock;
        QTimer::singleShot(300, [&] {
            clock.start();
            d.abort();
        });
        QVERIFY_EXCEPTION_THROWN(
            d.get_m3u8(site.url("/stop/index.m3u8"), "stop", "lesson", "grade"), DownloadAborted);
        QVERIFY2(clock.isValid() && clock.elapsed() < 500,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(site.hits("/stop/s0.ts"), 0);
        QCOMPARE(lines, QStringList());
    }

private:
};

QTEST_GUILESS_MAIN(TestStrictHosts)
#include "tst_strict_hosts.moc"
