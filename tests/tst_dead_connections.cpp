#include <QtTest>

#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download/try_again.h"
#include "download_fixture.h"
#include "fakesite/pages.h"
#include "fakesite/stream_server.h"

using namespace download_fixture;

Q_DECLARE_METATYPE(StreamServer::Fault)

namespace {

constexpr int segment_count = 4;

QByteArray segment_bytes(int i, int size)
{
    QByteArray b = QByteArray("segment ") + QByteArray::number(i) + '|';
    while (b.size() < size) b += char((b.size() * 37 + i) & 0xff);
    return b;
}

// Serves a lesson of count segments and returns all their bytes in order.
QByteArray serve(StreamServer &server, int count, int size)
{
    QStringList uris;
    QByteArray joined;
    for (int i = 0; i < count; ++i) {
        server.set_file(QStringLiteral("/s%1.ts").arg(i), segment_bytes(i, size));
        uris << QStringLiteral("s%1.ts").arg(i);
        joined += segment_bytes(i, size);
    }
    server.set_file("/index.m3u8", pages::media_playlist(uris));
    return joined;
}

}  // namespace

// A connection kept from an earlier request may be dead by the time it is used again; that
// costs one quiet try on a new connection, never the lesson. A line that drops for a while
// is ridden out by the time-outs and their retries.
class TestDeadConnections : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    void initTestCase() { net::global_init(); }
    void init()
    {
        begin_case();
        net::set_limits(short_waits(2000));
    }
    void cleanup() { end_case(); }

    void broken_reply_data()
    {
        using Fault = StreamServer::Fault;
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("kept_alive");  // the broken reply comes on a reused connection
        QTest::addColumn<int>("times");        // replies broken in a row
        QTest::addColumn<QString>("failure");  // empty: the lesson completes
        const QString cut = QStringLiteral("连接中断，数据没有收全");
        const QString garbled = QStringLiteral("服务器的回答无法识别");
        QTest::newRow("garbage instead of a status line, kept alive")
            << Fault::garbage << true << 1 << QString();
        QTest::newRow("closed before the headers, kept alive")
            << Fault::close_before_headers << true << 1 << QString();
        QTest::newRow("reset at once, kept alive")
            << Fault::reset_at_once << true << 1 << QString();
        QTest::newRow("reset after the head, before any body, kept alive")
            << Fault::reset_before_body << true << 1 << QString();
        QTest::newRow("garbage again on the fresh connection")
            << Fault::garbage << true << 2 << garbled;
        QTest::newRow("garbage on a fresh connection") << Fault::garbage << false << 1 << garbled;
        // A cut anywhere is tried again: bounded, and quiet on the console.
        QTest::newRow("closed before the headers on a fresh connection")
            << Fault::close_before_headers << false << 1 << QString();
        QTest::newRow("reset at once on a fresh connection")
            << Fault::reset_at_once << false << 1 << QString();
        QTest::newRow("reset before any body on a fresh connection")
            << Fault::reset_before_body << false << 1 << QString();
        QTest::newRow("reset mid-body, kept alive")
            << Fault::reset_mid_body << true << 1 << QString();
        QTest::newRow("reset mid-body every time") << Fault::reset_mid_body << false << 99 << cut;
    }

    void broken_reply()
    {
        QFETCH(StreamServer::Fault, fault);
        QFETCH(bool, kept_alive);
        QFETCH(int, times);
        QFETCH(QString, failure);
        StreamServer server;
        StreamServer::Options o;
        o.close_after_reply = !kept_alive;
        QVERIFY(server.start(o));
        const QByteArray joined = serve(server, segment_count, 20000);
        // The first segment goes out alone, on the playlist's connection when it is kept.
        server.set_fault("/s0.ts", fault, times, kept_alive && times == 1);

        DownM3u8 d(root);
        QString reason;
        try {
            d.get_m3u8(server.url("/index.m3u8"), "dead", "lesson", "grade");
        } catch (const DownloadError &e) {
            reason = e.plain_reason();
        }

        // A reply cut every time is asked for as often as a timed-out one, then fails.
        const int tries = times > cut_attempts ? cut_attempts : times;
        QCOMPARE(server.faults(), tries);
        QCOMPARE(reason, failure);
        if (failure.isEmpty()) {
            QCOMPARE(server.hits("/s0.ts"), 2);
            QCOMPARE(read_file(root + "/grade/lesson.mp4"), joined);
            QCOMPARE(lines, finished_lines("lesson", "dead", segment_count));
        } else {
            // Garbage is tried once more only when it came on a kept connection.
            QCOMPARE(server.hits("/s0.ts"), fault != StreamServer::Fault::garbage ? cut_attempts
                                            : kept_alive                          ? 2
                                                                                  : 1);
            QCOMPARE(lines, finished_lines("lesson", "dead", segment_count).mid(0, 2));
            QVERIFY(!QFileInfo::exists(root + "/grade/lesson.mp4"));
        }
    }

    // With production limits a dropped line is ridden out for well over a minute: the first
    // time-out comes a stall after the last byte, and each of the five retries waits at
    // least a connect time-out or a stall.
    void limits_ride_out_a_minute()
    {
        const net::Limits production;
        const long each = qMin(production.connect_timeout_ms, production.effective_stall_ms());
        QVERIFY(production.effective_stall_ms() + 5 * each >= 60 * 1000);
    }

    // The same at a hundredth of the time: a drop of a "minute" in the middle of a lesson.
    void dropped_line_is_ridden_out()
    {
        net::Limits l;
        l.connect_timeout_ms = 300;
        l.stall_ms = 300;
        net::set_limits(l);
        StreamServer server;
        StreamServer::Options o;
        o.chunk_bytes = 4096;
        o.chunk_pause_ms = 5;
        QVERIFY(server.start(o));
        const int count = 10;
        const QByteArray joined = serve(server, count, 40000);

        DownM3u8 d(root);
        d.on_segment = [&](int done, int, qint64) {
            if (done == 3) server.black_out(1000);
        };
        d.get_m3u8(server.url("/index.m3u8"), "drop", "lesson", "grade");

        QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), joined);
        QVERIFY2(!lines.filter("Reloading").isEmpty(), "the drop was not felt");
        QCOMPARE(lines.filter(QStringLiteral("下载失败")), QStringList());
    }

private:
};

QTEST_GUILESS_MAIN(TestDeadConnections)
#include "tst_dead_connections.moc"
