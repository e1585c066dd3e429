#include <QtTest>

#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "fakesite/nginx_site.h"
#include "fakesite/stream_server.h"
#include "media/media_helper.h"
#include "net/segment_session.h"
#include "own_time.h"
#include "tree_fixture.h"

using namespace download_fixture;

namespace {

// Makes content that differs by segment and by position, so that a swapped, cut or repeated
// segment shows up in the joined file. For i = 0 the heading "segment 0|" takes 10 bytes and the
// first filler byte is (10 * 31 + 0) & 0xff = 54; for i = 1 it is 55. A size below the heading's
// length still returns the whole heading.
QByteArray segment_bytes(int i, int size = 3000)
{
    QByteArray b = QByteArray("segment ") + QByteArray::number(i) + '|';
    while (b.size() < size) b += char((b.size() * 31 + i) & 0xff);
    return b;
}

// Children of this process running the media program.
// The media helper programs this process runs.
QList<pid_t> media_programs()
{
    QList<pid_t> found;
    for (const QFileInfo &task :
         QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(task.filePath() + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray &pid : children.readAll().simplified().split(' ')) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
            if (!pid.isEmpty() && comm.open(QIODevice::ReadOnly) &&
                comm.readAll().trimmed() == "korvane-media")
                found << pid_t(pid.toInt());
        }
    }
    return found;
}

}  // namespace

// Several segments of one lesson in flight, seen from outside exactly as one at a time.
class TestSegmentsInFlight : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    // Shortens the time-outs for the whole suite. With stall_ms at 300, a reply that stays silent
    // for 3000 ms is given up quickly, while the delays of up to 80 ms used for ordinary overlap
    // stay well below the limit.
    void initTestCase()
    {
        net::global_init();
        saved = net::limits();
        net::Limits l;
        l.connect_timeout_ms = 2000;
        l.stall_ms = 300;
        net::set_limits(l);
        // Kept apart from saved: this is the shortened set, which a test that needs other limits
        // puts back for the cases after it. The process's original limits return only in
        // cleanupTestCase.
        saved_for_tests = l;
        QVERIFY(site.start());
    }
    void cleanupTestCase() { net::set_limits(saved); }
    void init()
    {
        begin_case();
        site.reset_counters();
    }
    void cleanup() { end_case(); }

    void overlapping_requests_leave_one_at_a_time_results()
    {
        QStringList uris;
        QByteArray joined;
        for (int i = 0; i < 12; ++i) {
            Reply r;
            // Sizes grow from 2000 bytes to 7500 for the last segment, so a segment written at a
            // wrong place shifts everything after it.
            r.body = segment_bytes(i, 2000 + 500 * i);
            r.content_type = "video/mp2t";
            r.delay_ms = 80;
            site.set(QStringLiteral("/ov/s%1.ts").arg(i), r);
            uris << QStringLiteral("s%1.ts").arg(i);
            joined += r.body;
        }
        const QString url = download_fixture::serve_playlist(site, "/ov/index.m3u8", uris);
        // Starts the counters afresh so that the peak and connection figures cover the download
        // alone.
        site.reset_counters();

        DownM3u8 d(root);
        QList<int> progress;
        d.on_segment = [&](int p, int n, qint64) {
            QCOMPARE(n, 12);
            progress << p;
        };
        d.get_m3u8(url, "ov", "lesson", "grade");

        // As a browser does on HTTP/1.1: six requests at once, each on its own connection.
        QVERIFY2(site.peak_requests() > 4, qPrintable(QString::number(site.peak_requests())));
        QVERIFY2(site.peak_requests() <= 6, qPrintable(QString::number(site.peak_requests())));
        QVERIFY2(site.connections() <= 6, qPrintable(QString::number(site.connections())));
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), joined);
        QCOMPARE(read_file(root + "/ydown.txt"), QByteArray("lessonov\n"));
        QCOMPARE(lines, finished_lines("lesson", "ov", 12));
        // Up to six transfers overlap, yet progress has to count up by one without gaps or
        // repeats, whichever reply arrives first.
        QCOMPARE(progress, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        QCOMPARE(entries(root + "/cache"), QStringList());
    }

    void console_order_with_a_time_out_in_the_middle_data()
    {
        QTest::addColumn<int>("stalls");
        QTest::newRow("one silent time-out") << 1;
        QTest::newRow("two time-outs, one retry line") << 2;
        QTest::newRow("four time-outs, three retry lines") << 4;
    }

    void console_order_with_a_time_out_in_the_middle()
    {
        QFETCH(int, stalls);
        QStringList uris;
        QByteArray joined;
        for (int i = 0; i < 8; ++i) {
            Reply r;
            r.body = segment_bytes(i);
            r.content_type = "video/mp2t";
            r.delay_ms = 30;
            if (i == 2) {
                // Makes the first requests for the third segment stay silent for ten times the
                // stall limit; the request after them is answered. With stalls = 2 the server
                // therefore sees 3 requests for it.
                r.stall_first = stalls;
                r.stall_ms = 3000;
            }
            const QString path = QStringLiteral("/mid%1/s%2.ts").arg(stalls).arg(i);
            site.set(path, r);
            uris << site.url(path);
            joined += r.body;
        }
        const QString url = download_fixture::serve_playlist(
            site, QStringLiteral("/mid%1/index.m3u8").arg(stalls), uris);

        DownM3u8 d(root);
        d.get_m3u8(url, "mid", "lesson", "grade");

        // The first time-out leaves no line, so the retry count is stalls - 1: none for 1, one for
        // 2, three for 4. The lines must also sit at segment index 2, although later segments are
        // being fetched meanwhile.
        QCOMPARE(lines, finished_lines("lesson", "mid", 8, {{2, stalls - 1}}));
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), joined);
        QCOMPARE(site.hits(QStringLiteral("/mid%1/s2.ts").arg(stalls)), stalls + 1);
        // The later segments really went on while the third one stalled.
        QCOMPARE(site.hits(QStringLiteral("/mid%1/s7.ts").arg(stalls)), 1);
    }

    // The media program that checks the lesson starts with its first bytes: the lesson's
    // first requests do not wait for it. The segments are held until the test has looked, so
    // no byte of the lesson exists while it looks, however slowly the program runs.
    void first_requests_go_before_the_media_program()
    {
        QStringList uris;
        for (int i = 0; i < 3; ++i) {
            Reply r;
            r.body = segment_bytes(i);
            r.content_type = "video/mp2t";
            r.held = true;
            site.set(QStringLiteral("/first/s%1.ts").arg(i), r);
            uris << QStringLiteral("s%1.ts").arg(i);
        }
        const QString url = download_fixture::serve_playlist(site, "/first/index.m3u8", uris);
        MediaHelper::end_waiting();  // none left from an earlier lesson
        // An earlier lesson's check may still be exiting (slowly, under the sanitizers).
        const QList<pid_t> earlier = media_programs();

        DownM3u8 d(root);
        int looked = 0, running = 0;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (site.hits("/first/s0.ts") == 0 || looked >= 20) return;
            int started = 0;
            for (const pid_t pid : media_programs()) started += !earlier.contains(pid);
            running = qMax(running, started);
            if (++looked == 20)
                for (int i = 0; i < 3; ++i) site.release(QStringLiteral("/first/s%1.ts").arg(i));
        });
        look.start(10);
        d.get_m3u8(url, "first", "lesson", "grade");

        QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
        QCOMPARE(looked, 20);
        QCOMPARE(running, 0);
    }

    // A host that has answered an earlier lesson's segments is not asked for one alone first
    // again: the next lesson's first segments go out together, none of them answered yet.
    void later_lesson_begins_with_its_first_round()
    {
        QStringList uris;
        for (int i = 0; i < 3; ++i) uris << QStringLiteral("s%1.ts").arg(i);
        for (const QString &lesson : {QStringLiteral("a"), QStringLiteral("b")})
            for (int i = 0; i < 3; ++i) {
                Reply r;
                r.body = segment_bytes(i);
                r.content_type = "video/mp2t";
                r.held = lesson == "b";
                site.set(QStringLiteral("/later/%1/s%2.ts").arg(lesson).arg(i), r);
            }
        const QString a = download_fixture::serve_playlist(site, "/later/a/index.m3u8", uris);
        const QString b = download_fixture::serve_playlist(site, "/later/b/index.m3u8", uris);
        DownM3u8 d(root);
        d.get_m3u8(a, "a", "first", "grade");
        QCOMPARE(d.last_outcome, LessonOutcome::downloaded);

        int asked = 0;  // of the second lesson's segments, while none was answered
        int looked = 0;
        bool released = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (released || site.hits("/later/b/s0.ts") == 0) return;
            asked = 0;
            for (int i = 0; i < 3; ++i)
                asked += site.hits(QStringLiteral("/later/b/s%1.ts").arg(i)) > 0 ? 1 : 0;
            // All three, or a while for the others to show up; then the lesson may end.
            if (asked < 3 && ++looked < 100) return;
            released = true;
            for (int i = 0; i < 3; ++i) site.release(QStringLiteral("/later/b/s%1.ts").arg(i));
        });
        look.start(5);
        d.get_m3u8(b, "b", "second", "grade");
        QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
        QCOMPARE(asked, 3);
    }

    void six_time_outs_end_the_lesson_with_others_in_flight()
    {
        QStringList uris;
        const int count = 40;
        for (int i = 0; i < count; ++i) {
            Reply r;
            r.body = segment_bytes(i);
            r.content_type = "video/mp2t";
            r.delay_ms = 300;  // the rest would take four seconds on three connections
            if (i == 1) {
                // Exactly as many stalls as the downloader tolerates attempts: the sixth time-out
                // ends the lesson, so the server sees 6 requests and the console shows 5 retry
                // lines. A seventh request would have been answered.
                r.stall_first = 6;
                r.stall_ms = 3000;
            }
            site.set(QStringLiteral("/six/s%1.ts").arg(i), r);
            uris << QStringLiteral("s%1.ts").arg(i);
        }
        const QString url = download_fixture::serve_playlist(site, "/six/index.m3u8", uris);
        // A file from an earlier download under the same name. The failed lesson must leave its
        // content as it is, which is checked after the run.
        write_file(root + "/grade/lesson.mp4", "an older copy");

        DownM3u8 d(root);
        d.get_m3u8(url, "six", "lesson", "grade");
        int requests = 0;
        for (int i = 0; i < count; ++i) requests += site.hits(QStringLiteral("/six/s%1.ts").arg(i));

        QCOMPARE(d.last_outcome, LessonOutcome::timed_out);
        QCOMPARE(site.hits("/six/s1.ts"), 6);
        // Only the first two segments are announced, even though others were in flight at the
        // time. Lines follow the order of the lesson, and it never got past the second segment.
        QCOMPARE(lines,
                 QStringList({"开始下载:\nlesson", "正在下载第1个分段", "正在下载第2个分段"}) +
                     retry_lines(5) +
                     QStringList({"下载失败\n开始删除已下载ts文件...",
                                  "开始写入下载记录：\nsix：下载失败", "删除完成..."}));
        QCOMPARE(read_file(root + "/grade/log.txt"), QStringLiteral("six：下载失败\n").toUtf8());
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), QByteArray("an older copy"));
        QCOMPARE(entries(root + "/grade"), (QStringList{"lesson.mp4", "log.txt"}));
        QCOMPARE(entries(root + "/cache"), QStringList());
        QVERIFY(!QFileInfo::exists(root + "/ydown.txt"));
        // Transfers still running at the failure were stopped, and nothing started after.
        QCOMPARE(site.hits(QStringLiteral("/six/s%1.ts").arg(count - 1)), 0);
        // Longer than the 300 ms reply delay, so a transfer that survived the failure would have
        // had time to finish and request a further segment. An unchanged total shows that none
        // did.
        QTest::qWait(400);
        int later = 0;
        for (int i = 0; i < count; ++i) later += site.hits(QStringLiteral("/six/s%1.ts").arg(i));
        QCOMPARE(later, requests);
    }

    void host_with_one_connection_resetting_the_others()
    {
        StreamServer server;
        StreamServer::Options o;
        // Leaves the downloader a single working connection, while it would open several. Segments
        // on the refused ones have to be fetched again over the one that works.
        o.max_connections = 1;
        o.reply_delay_ms = 40;
        QVERIFY(server.start(o));
        QStringList uris;
        QByteArray joined;
        for (int i = 0; i < 8; ++i) {
            server.set_file(QStringLiteral("/s%1.ts").arg(i), segment_bytes(i, 50000));
            uris << QStringLiteral("s%1.ts").arg(i);
            joined += segment_bytes(i, 50000);
        }
        server.set_file("/index.m3u8", pages::media_playlist(uris));

        DownM3u8 d(root);
        d.get_m3u8(server.url("/index.m3u8"), "one", "lesson", "grade");
        // A second lesson on the same object, from the same playlist, shows that the downloader
        // still gives a complete file after the resets of the first.
        d.get_m3u8(server.url("/index.m3u8"), "one", "again", "grade");

        QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), joined);
        QCOMPARE(read_file(root + "/grade/again.mp4"), joined);
        // Guards the test itself: without a reset, the checks around it would pass without the
        // situation ever having arisen.
        QVERIFY2(server.resets() > 0, "no extra connection was tried");
        QCOMPARE(lines.filter("Reloading"), QStringList());
        // The console holds both lessons by now, so only the first ten lines, which belong to the
        // first one, are compared. Resets must not appear as reload messages either.
        QCOMPARE(lines.mid(0, 10), finished_lines("lesson", "one", 8).mid(0, 10));
    }

    // A real server's view: how many requests overlapped, and on how many connections.
    void streams_and_connections_as_the_server_sees_them_data()
    {
        QTest::addColumn<bool>("http2");
        QTest::addColumn<int>("max_streams");
        QTest::addColumn<int>("lowest_peak");
        QTest::addColumn<int>("highest_peak");
        QTest::addColumn<int>("most_connections");
        // Segments that go out with the first: over HTTP/2 (known from the playlist) they do
        // not wait for its answer; over HTTP/1.1 the first goes alone.
        QTest::addColumn<int>("least_with_first");
        QTest::addColumn<int>("most_with_first");
        // Above the six of HTTP/1.1: the streams are what carries the lesson there.
        QTest::newRow("HTTP/2, the server's own limit") << true << 0 << 9 << 16 << 1 << 9 << 16;
        QTest::newRow("HTTP/2, SETTINGS_MAX_CONCURRENT_STREAMS 2")
            << true << 2 << 2 << 2 << 1 << 2 << 2;
        QTest::newRow("HTTP/2, SETTINGS_MAX_CONCURRENT_STREAMS 6")
            << true << 6 << 5 << 6 << 1 << 5 << 6;
        QTest::newRow("HTTP/1.1") << false << 0 << 5 << 6 << 6 << 1 << 1;
    }

    void streams_and_connections_as_the_server_sees_them()
    {
        QFETCH(bool, http2);
        QFETCH(int, max_streams);
        QFETCH(int, lowest_peak);
        QFETCH(int, highest_peak);
        QFETCH(int, most_connections);
        QFETCH(int, least_with_first);
        QFETCH(int, most_with_first);
        NginxSite server;
        NginxSite::Options o;
        o.http2 = http2;
        o.max_streams = max_streams;
        o.requests_per_second = 20;
        QStringList uris;
        QByteArray joined;
        const int count = 24;
        for (int i = 0; i < count; ++i) {
            server.set_file(QStringLiteral("/s%1.ts").arg(i), segment_bytes(i, 24 * 1024));
            uris << QStringLiteral("s%1.ts").arg(i);
            joined += segment_bytes(i, 24 * 1024);
        }
        server.set_file("/index.m3u8", pages::media_playlist(uris));
        QVERIFY2(server.start(o), qPrintable(server.error()));
        net::Limits trusting = net::limits();
        trusting.ca_file = server.ca_file().toLocal8Bit();
        trusting.stall_ms = 5000;  // the last of sixteen waits most of a second for its turn
        net::set_limits(trusting);

        DownM3u8 d(root);
        d.get_m3u8(server.url("/index.m3u8"), "h", "lesson", "grade");
        net::set_limits(saved_for_tests);

        const NginxSite::Seen seen = server.seen();
        QCOMPARE(seen.requests, count + 1);
        QCOMPARE(seen.protocols, QStringList{http2 ? "HTTP/2.0" : "HTTP/1.1"});
        QVERIFY2(seen.peak >= lowest_peak && seen.peak <= highest_peak,
                 qPrintable(QString::number(seen.peak)));
        QVERIFY2(seen.connections <= most_connections,
                 qPrintable(QString::number(seen.connections)));
        QVERIFY2(seen.with_second >= least_with_first && seen.with_second <= most_with_first,
                 qPrintable(QString::number(seen.with_second)));
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), joined);
        QCOMPARE(lines, finished_lines("lesson", "h", count));
    }

    // Connections over HTTP/1.1 as the server sees them, on a server where each connection
    // answers ten requests a second: every further connection carries more, up to ten,
    // unless the host says it is busy, and then it never gets more.
    void connections_grow_while_they_carry_more_data()
    {
        QTest::addColumn<int>("busy_beyond");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("most_refused");
        QTest::addColumn<int>("lowest_peak");
        QTest::addColumn<int>("highest_peak");
        QTest::addColumn<int>("most_connections");
        QTest::newRow("a fast host gets ten") << 0 << 200 << 0 << 10 << 10 << 10;
        // The seventh is refused once, and the host keeps six from then on.
        QTest::newRow("a host that refuses the seventh") << 6 << 100 << 1 << 6 << 6 << 7;
        // The five sent after the first one's answer are refused, nothing after them.
        QTest::newRow("a host that refuses the second") << 1 << 16 << 5 << 1 << 1 << 6;
    }

    void connections_grow_while_they_carry_more()
    {
        QFETCH(int, busy_beyond);
        QFETCH(int, count);
        QFETCH(int, most_refused);
        QFETCH(int, lowest_peak);
        QFETCH(int, highest_peak);
        QFETCH(int, most_connections);
        NginxSite server;
        NginxSite::Options o;
        o.http2 = false;
        o.each_connection_per_second = 10;
        o.busy_beyond = busy_beyond;
        QStringList uris;
        QByteArray joined;
        for (int i = 0; i < count; ++i) {
            server.set_file(QStringLiteral("/s%1.ts").arg(i), segment_bytes(i, 32 * 1024));
            uris << QStringLiteral("s%1.ts").arg(i);
            joined += segment_bytes(i, 32 * 1024);
        }
        server.set_file("/index.m3u8", pages::media_playlist(uris));
        QVERIFY2(server.start(o), qPrintable(server.error()));

        DownM3u8 d(root);
        d.get_m3u8(server.url("/index.m3u8"), "g", "lesson", "grade");

        const NginxSite::Seen seen = server.seen();
        const QString figures = QStringLiteral("peak %1, connections %2, refused %3")
                                    .arg(seen.peak_served)
                                    .arg(seen.connections)
                                    .arg(seen.refused);
        QCOMPARE(seen.requests, count + 1 + seen.refused);
        QVERIFY2(seen.refused >= (most_refused > 0 ? 1 : 0) && seen.refused <= most_refused,
                 qPrintable(figures));
        QVERIFY2(seen.peak_served >= lowest_peak && seen.peak_served <= highest_peak,
                 qPrintable(figures));
        QVERIFY2(seen.connections <= most_connections, qPrintable(figures));
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), joined);
        QCOMPARE(lines, finished_lines("lesson", "g", count));
    }

    // Whatever asks for more at once (a page beside a lesson's segments), one host gets
    // ten connections over HTTP/1.1 at most; the rest wait for one of them.
    void one_host_never_gets_more_than_ten_connections()
    {
        StreamServer server;
        StreamServer::Options o;
        o.reply_delay_ms = 300;
        QVERIFY(server.start(o));
        const int count = 14;
        for (int i = 0; i < count; ++i) server.set_file(QStringLiteral("/p%1").arg(i), "page");
        // The server's silence before each reply is no stall here, also on a busy machine.
        net::Limits patient = net::limits();
        patient.stall_ms = 5000;
        net::set_limits(patient);
        net::SegmentSession session;
        int ended = 0, good = 0;
        for (int i = 0; i < count; ++i) {
            net::Result refused;
            const int id = session.start_fetch(
                net::Request(server.url(QStringLiteral("/p%1").arg(i))),
                [&](const net::Result &r) {
                    ++ended;
                    good += r.ok() ? 1 : 0;
                },
                {}, refused);
            QVERIFY2(id != 0, qPrintable(refused.reason));
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended, count, 10000);
        net::set_limits(saved_for_tests);
        QCOMPARE(good, count);
        QVERIFY2(server.peak_connections() <= 10,
                 qPrintable(QString::number(server.peak_connections())));
        QVERIFY2(server.peak_requests() >= 9, qPrintable(QString::number(server.peak_requests())));
    }

    // A stream the server resets is a broken-off transfer, in words a person reads.
    void http2_reset_stream_names_its_reason()
    {
        NginxSite server;
        NginxSite::Options o;
        o.cut_off = QStringList{"/s3.ts"};
        QStringList uris;
        for (int i = 0; i < 6; ++i) {
            server.set_file(QStringLiteral("/s%1.ts").arg(i), segment_bytes(i, 24 * 1024));
            uris << QStringLiteral("s%1.ts").arg(i);
        }
        server.set_file("/index.m3u8", pages::media_playlist(uris));
        QVERIFY2(server.start(o), qPrintable(server.error()));
        net::Limits trusting = net::limits();
        trusting.ca_file = server.ca_file().toLocal8Bit();
        net::set_limits(trusting);

        DownM3u8 d(root);
        QString reason;
        try {
            d.get_m3u8(server.url("/index.m3u8"), "h", "lesson", "grade");
        } catch (const DownloadError &e) {
            reason = e.plain_reason();
        }
        net::set_limits(saved_for_tests);
        QCOMPARE(reason, QStringLiteral("连接中断，数据没有收全"));
        QCOMPARE(server.seen().protocols, QStringList{"HTTP/2.0"});
        QVERIFY(!QFileInfo::exists(root + "/grade/lesson.mp4"));
    }

    void abort_stops_every_transfer_at_once()
    {
        QStringList uris;
        for (int i = 0; i < 6; ++i) {
            Reply r;
            r.body = QByteArray(2000, 'a' + char(i));
            r.content_type = "video/mp2t";
            r.drip_ms = 20;  // each would take forty seconds
            site.set(QStringLiteral("/stop/s%1.ts").arg(i), r);
            uris << QStringLiteral("s%1.ts").arg(i);
        }
        const QString url = download_fixture::serve_playlist(site, "/stop/index.m3u8", uris);

        DownM3u8 d(root);
        OwnClock clock;
        QTimer::singleShot(600, [&] {
            clock.start();
            d.abort();
        });
        QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "stop", "lesson", "grade"), DownloadAborted);
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        // Each would take forty seconds: every one requested was still in flight.
        int requested = 0;
        for (int i = 0; i < 6; ++i) requested += site.hits(QStringLiteral("/stop/s%1.ts").arg(i));
        QVERIFY2(requested > 1, qPrintable(QString::number(requested)));
        QCOMPARE(tree_fixture::loose_in_cache(root), QStringList());
        QCOMPARE(entries(root + "/grade"), QStringList());
    }

private:
    FakeSite site;
    // The process's limits as they were before this suite, put back in cleanupTestCase.
    net::Limits saved;
    net::Limits saved_for_tests;
};

QTEST_GUILESS_MAIN(TestSegmentsInFlight)
#include "tst_segments_in_flight.moc"
