#include <QtTest>

#include "aes_fixture.h"
#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download/host_limits.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "fakesite/pages.h"
#include "fakesite/stream_server.h"
#include "net/result.h"
#include "own_time.h"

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

    // Each row: what the server does, and what it sees of the program over two lessons.
    void strict_host_data()
    {
        QTest::addColumn<StreamServer::Options>("options");
        QTest::addColumn<int>("busy_segment");  // >= 0: this one is answered 503...
        QTest::addColumn<int>("busy_times");    // ...this many times
        QTest::addColumn<QString>("failure");   // empty: the lesson completes
        // Busy answers and resets the server had to send at most: a host that shows it
        // takes fewer is given fewer from then on, not asked again and again.
        QTest::addColumn<int>("most_refusals");
        // From the first busy answer to the next request for its path.
        QTest::addColumn<int>("least_gap_ms");
        QTest::addColumn<int>("most_gap_ms");
        // > 0: the second lesson comes from another port of the host, which serves this
        // many at once at least.
        QTest::addColumn<int>("other_port_peak");
        // > 0: the second segment's first request is answered busy this late, after the
        // others of its host have ended.
        QTest::addColumn<int>("late_busy_ms");
        const auto row = [](const char *name, auto set, int most_refusals, int least_gap_ms = 0,
                            int most_gap_ms = -1, int other_port_peak = 0, int late_busy_ms = 0) {
            StreamServer::Options o;
            o.reply_delay_ms = 30;  // replies overlap
            set(o);
            QTest::newRow(name) << o << -1 << 0 << QString() << most_refusals << least_gap_ms
                                << most_gap_ms << other_port_peak << late_busy_ms;
        };
        row(
            "one request at a time, 503 beyond", [](auto &o) { o.max_requests = 1; }, 10);
        row(
            "two requests at a time, 503 beyond", [](auto &o) { o.max_requests = 2; }, 10);
        row(
            "one request at a time, 429 beyond",
            [](auto &o) {
                o.max_requests = 1;
                o.busy_status = 429;
            },
            10);
        row(
            "one connection, others reset", [](auto &o) { o.max_connections = 1; }, 10);
        row(
            "two connections, others reset", [](auto &o) { o.max_connections = 2; }, 10);
        // Busy only because several went at once: one at a time goes on at once. Waiting
        // out the Retry-After (three seconds at most here) is what it must not do.
        row(
            "503 beyond one, with a long Retry-After",
            [](auto &o) {
                o.max_requests = 1;
                o.retry_after_seconds = 3600;
            },
            10, 0, 2000);
        row(
            "429 beyond one, with a long Retry-After",
            [](auto &o) {
                o.max_requests = 1;
                o.busy_status = 429;
                o.retry_after_seconds = 3600;
            },
            10, 0, 2000);
        row(
            "every fourth connection dropped mid-body", [](auto &o) { o.drop_every_nth = 4; }, 10);
        // The cap a busy host earned on one port is not another port's.
        row(
            "one request at a time on one port, the other port free",
            [](auto &o) { o.max_requests = 1; }, 10, 0, -1, 3);
        // One at a time gets the 503 too: an error status on the host's only transfer.
        StreamServer::Options plain;
        plain.reply_delay_ms = 30;
        QTest::newRow("one segment always 503")
            << plain << 5 << 1000 << QStringLiteral("服务器返回错误 503") << 1000 << 0 << -1 << 0
            << 0;
        // Busy with the first segment, which goes alone: its Retry-After is waited out...
        StreamServer::Options waits = plain;
        waits.retry_after_seconds = 1;
        QTest::newRow("first segment busy twice, Retry-After 1 s")
            << waits << 0 << 2 << QString() << 2 << 950 << -1 << 0 << 0;
        // Three waits, and retries beside the others that its answer let go.
        QTest::newRow("first segment always busy, Retry-After 1 s")
            << waits << 0 << 1000 << QStringLiteral("服务器返回错误 503") << 8 << 950 << -1 << 0
            << 0;
        // ...held to the bound of three seconds that init sets, not eleven days.
        StreamServer::Options far = plain;
        far.retry_after_seconds = 999999;
        QTest::newRow("first segment busy, Retry-After 999999")
            << far << 0 << 1 << QString() << 1 << 2950 << 9000 << 0 << 0;
    }

    void strict_host()
    {
        QFETCH(StreamServer::Options, options);
        QFETCH(int, busy_segment);
        QFETCH(int, busy_times);
        QFETCH(QString, failure);
        QFETCH(int, most_refusals);
        QFETCH(int, least_gap_ms);
        QFETCH(int, most_gap_ms);
        QFETCH(int, other_port_peak);
        QFETCH(int, late_busy_ms);
        StreamServer server, other_port;
        QVERIFY(server.start(options));
        StreamServer::Options free;
        free.reply_delay_ms = 30;
        QVERIFY(other_port.start(free));
        QStringList uris;
        QByteArray joined;
        for (int i = 0; i < segment_count; ++i) {
            for (StreamServer *s : {&server, &other_port})
                s->set_file(QStringLiteral("/s%1.ts").arg(i), segment_bytes(i));
            uris << QStringLiteral("s%1.ts").arg(i);
            joined += segment_bytes(i);
        }
        for (StreamServer *s : {&server, &other_port})
            s->set_file("/index.m3u8", pages::media_playlist(uris));
        const QString busy_path = QStringLiteral("/s%1.ts").arg(busy_segment);
        if (busy_segment >= 0)
            server.set_fault(busy_path, StreamServer::Fault::busy, busy_times, false);
        if (late_busy_ms > 0)
            server.set_fault("/s1.ts", StreamServer::Fault::busy, 1, false, late_busy_ms);

        DownM3u8 d(root);
        // A wait the program should not make ends the lesson here, not at CTest's time-out.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&d] { d.abort(); });
        watchdog.start(30000);
        QString reason;
        try {
            d.get_m3u8(server.url("/index.m3u8"), "strict", "lesson", "grade");
            StreamServer &second = other_port_peak > 0 ? other_port : server;
            d.get_m3u8(second.url("/index.m3u8"), "strict", "again", "grade");
        } catch (const DownloadError &e) {
            reason = e.plain_reason();
        } catch (const DownloadAborted &) {
            reason = QStringLiteral("still waiting after 30 s");
        }

        QCOMPARE(reason, failure);
        const int refusals = server.busy() + server.resets();
        QVERIFY2(refusals + server.faults() > 0, "the host was never strict");
        QVERIFY2(refusals <= most_refusals, qPrintable(QString::number(refusals)));
        const int gap = server.first_gap_after_busy_ms();
        if (least_gap_ms > 0) QVERIFY2(gap >= least_gap_ms, qPrintable(QString::number(gap)));
        if (most_gap_ms >= 0) QVERIFY2(gap <= most_gap_ms, qPrintable(QString::number(gap)));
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
        if (other_port_peak > 0)
            QVERIFY2(other_port.peak_requests() >= other_port_peak,
                     qPrintable(QString::number(other_port.peak_requests())));
    }

    // The cap a busy answer leaves a host, whatever else is in flight at that moment.
    void busy_host_cap_data()
    {
        QTest::addColumn<int>("streams");  // > 0: an HTTP/2 host held to this many streams
        QTest::addColumn<int>("others");   // others of the host in flight at the busy answer
        QTest::addColumn<int>("cap");
        QTest::newRow("HTTP/1.1, five others") << 0 << 5 << 5;
        QTest::newRow("HTTP/1.1, two others") << 0 << 2 << 2;
        QTest::newRow("HTTP/1.1, none left: one, not none") << 0 << 0 << 1;
        // Others started before the stream limit was known: one fewer than the cap still.
        QTest::newRow("HTTP/2 held to four streams, nine others") << 4 << 9 << 3;
        QTest::newRow("HTTP/2 held to two streams, none left") << 2 << 0 << 1;
    }

    void busy_host_cap()
    {
        QFETCH(int, streams);
        QFETCH(int, others);
        QFETCH(int, cap);
        const QString host = HostLimits::host_of("https://127.0.0.1:8443/s.ts");
        HostLimits limits;
        if (streams > 0) {
            limits.answered_over_http2(host);
            QCOMPARE(limits.cap_of(host), HostLimits::max_streams);
            limits.hold_to_streams(host, streams);
            QCOMPARE(limits.cap_of(host), streams);
        }
        net::Result busy;
        busy.status = 503;
        QVERIFY(HostLimits::is_crowding_sign(busy));
        limits.slow_down(host, others);
        QCOMPARE(limits.cap_of(host), cap);
        // It stays there: a later busy answer with nothing else in flight keeps one.
        limits.slow_down(host, 0);
        QCOMPARE(limits.cap_of(host), 1);
    }

    // Where a host's connections settle when each of them carries 32 KiB in 100 ms until
    // `full` of them fill its line (0: never), and it may say busy at some level.
    void connections_settle_data()
    {
        QTest::addColumn<int>("full");
        QTest::addColumn<int>("busy_at");  // > 0: a busy answer once the host has this many
        QTest::addColumn<int>("cap");
        QTest::newRow("every one more carries its share") << 0 << 0 << 10;
        QTest::newRow("six fill the line: the seventh goes again") << 6 << 0 << 6;
        QTest::newRow("eight fill it") << 8 << 0 << 8;
        QTest::newRow("one fills it: six, as before") << 1 << 0 << 6;
        QTest::newRow("busy at eight: no more after it") << 0 << 8 << 8;
    }

    void connections_settle()
    {
        QFETCH(int, full);
        QFETCH(int, busy_at);
        QFETCH(int, cap);
        const QString host = HostLimits::host_of("http://127.0.0.1:8080/s.ts");
        HostLimits limits;
        for (int round = 0; round < 40; ++round) {
            const int level = limits.cap_of(host);
            if (level == busy_at) limits.settle(host);
            // Beyond the line's share, each transfer takes longer by as much.
            const auto took = std::chrono::milliseconds(
                full > 0 && level > full ? 100 * level / full : 100);
            for (int i = 0; i < level; ++i) limits.measured(host, level, 32 * 1024, took);
        }
        QCOMPARE(limits.cap_of(host), cap);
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
        OwnClock clock;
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
