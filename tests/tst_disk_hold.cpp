#include <QtTest>
#include <optional>

#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "fakesite/stream_fixture.h"
#include "file_size_limit.h"

using namespace download_fixture;

// A disk that fills up holds the lesson until space is made, then the lesson goes on with
// what it had; what is saved stays as it is.
class TestDiskHold : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        net::global_init();
        QVERIFY(site.start());
    }
    void init()
    {
        begin_case();
        net::Limits l = net::limits();
        l.disk_check_ms = 20;
        l.disk_give_up_ms = 20000;
        net::set_limits(l);
    }
    void cleanup() { end_case(); }

    void full_disk_waits_for_room_data()
    {
        QTest::addColumn<int>("segment_bytes");
        // Each segment fits under the limit, the three of them joined do not.
        QTest::newRow("full during the join") << 20 * 1024;
        // A segment alone is larger than the limit.
        QTest::newRow("full while a segment is written") << 60 * 1024;
    }

    void full_disk_waits_for_room()
    {
        QFETCH(int, segment_bytes);
        const QString id = QStringLiteral("D%1").arg(segment_bytes);
        const ServedLesson lesson = serve_lesson(site, id, 3, segment_bytes);
        write_file(root + "/grade/saved before.mp4", "a lesson saved earlier");
        write_file(root + "/ydown.txt", "saved before" + id.toUtf8() + "0\n");

        std::optional<FileSizeLimit> full;
        full.emplace(48 * 1024);
        QVERIFY(full->ok);
        qint64 free = 4096;
        QList<qint64> waits;
        DownM3u8 d(root);
        d.free_bytes = [&free] { return free; };
        d.on_disk_wait = [&](qint64 ms) {
            waits << ms;
            // Some time later the user makes room.
            if (ms >= 0 && waits.size() == 1)
                QTimer::singleShot(200, this, [&] {
                    full.reset();
                    free += 50 * 1024 * 1024;
                });
        };
        d.down_message_box(nullptr, site.url(lesson.playlist), id, "lesson", "grade");

        QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), lesson.joined);
        QCOMPARE(read_file(root + "/grade/saved before.mp4"), QByteArray("a lesson saved earlier"));
        QCOMPARE(read_file(root + "/ydown.txt"),
                 "saved before" + id.toUtf8() + "0\nlesson" + id.toUtf8() + "\n");
        QVERIFY(waits.size() >= 2);
        QVERIFY(waits.first() >= 0);
        QCOMPARE(waits.last(), qint64(-1));
        // Segments that came whole were kept, not fetched again.
        const bool too_big = segment_bytes > 48 * 1024;
        QCOMPARE(site.hits(lesson.segments[0]), too_big ? 2 : 1);
        for (const QString &segment : lesson.segments.mid(1)) {
            QVERIFY(site.hits(segment) >= 1);
            QVERIFY(site.hits(segment) <= (too_big ? 2 : 1));
        }
        QCOMPARE(entries(root + "/cache"), QStringList());
    }

    // A stop while the disk is full ends the lesson at once.
    void stop_while_full()
    {
        const ServedLesson lesson = serve_lesson(site, "STOPFULL", 3, 20 * 1024);
        QVERIFY(QDir().mkpath(root));
        FileSizeLimit full(48 * 1024);
        QVERIFY(full.ok);
        net::Limits l = net::limits();
        l.disk_check_ms = 30000;
        net::set_limits(l);
        DownM3u8 d(root);
        d.free_bytes = [] { return qint64(0); };
        d.on_disk_wait = [&d](qint64 ms) {
            if (ms >= 0) QTimer::singleShot(50, [&d] { d.abort(); });
        };
        QElapsedTimer clock;
        clock.start();
        QVERIFY_EXCEPTION_THROWN(
            d.down_message_box(nullptr, site.url(lesson.playlist), "STOPFULL", "lesson", "grade"),
            DownloadAborted);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!QFileInfo::exists(root + "/grade/lesson.mp4"));
    }

private:
    FakeSite site;
};

QTEST_MAIN(TestDiskHold)
#include "tst_disk_hold.moc"
