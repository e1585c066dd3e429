#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QtTest>

#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "fakesite/stream_fixture.h"

using namespace download_fixture;

namespace {

constexpr qint64 page = 4096;
bool private_mounts = false;

qint64 pages_of(qint64 bytes) { return (bytes + page - 1) / page; }

}  // namespace

// A disk that fills up holds the lesson at the write that met it until space is made; then
// the lesson goes on from there, as if nothing had happened: same console, same files,
// nothing fetched again. The disk is a small tmpfs of this test's own mount namespace,
// grown by a remount when the user "makes room".
class TestDiskHold : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!private_mounts) QSKIP("needs root for a tmpfs of its own mount namespace");
        net::global_init();
        QVERIFY(site.start());
    }
    void init()
    {
        begin_case();
        net::Limits l = net::limits();
        l.disk_check_ms = 20;
        // Only a hold that never ends reaches this.
        l.disk_give_up_ms = 20000;
        net::set_limits(l);
    }
    void cleanup()
    {
        if (!mounted.isEmpty()) umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        mounted.clear();
        end_case();
    }

    void full_disk_holds_in_place_data()
    {
        QTest::addColumn<int>("segments");
        QTest::addColumn<int>("segment_bytes");
        QTest::addColumn<QString>("where");
        // Pages the disk lacks for the whole lesson when it begins: its record line's page,
        // the join's last pages, or all but the kept list's page and two of the first segment.
        QTest::addColumn<int>("short_pages");
        QTest::newRow("full in a segment write") << 3 << 16 * 1024 << "segment" << 26;
        QTest::newRow("full in the join") << 1 << 24 * 1024 << "join" << 4;
        QTest::newRow("full at the record line") << 3 << 16 * 1024 << "record" << 1;
        // Segments land and are joined side by side: whichever write meets it first.
        QTest::newRow("full with segments in flight") << 4 << 16 * 1024 << "" << 12;
    }

    void full_disk_holds_in_place()
    {
        QFETCH(int, segments);
        QFETCH(int, segment_bytes);
        QFETCH(QString, where);
        QFETCH(int, short_pages);
        const QString id = "D" + QString::fromUtf8(QTest::currentDataTag()).split(' ').last();
        const ServedLesson lesson = serve_lesson(site, id, segments, segment_bytes);
        // A full page: the record's new line needs a page of its own.
        const QByteArray record = "saved before" + id.toUtf8() + "0\n";
        const QByteArray seed = record + QByteArray(int(page) - record.size() - 1, '-') + '\n';

        // The run as it goes without a full disk, on a disk with room.
        const QStringList uninterrupted = run_lesson(lesson, tmp->path() + "/roomy", seed);
        QCOMPARE(site.hits(lesson.playlist), 1);

        qint64 segment_pages = 0;
        for (int i = 0; i < segments; ++i)
            segment_pages += pages_of(segment_bytes + (id + QStringLiteral("#%1|").arg(i)).size());
        // The kept list's page, the segments, the joined lesson, the record's new page.
        const qint64 whole = 1 + segment_pages + pages_of(lesson.joined.size()) + 1;
        const QString disk = tmp->path() + "/disk";
        QVERIFY(mount_tmpfs(disk, (whole - short_pages) * page + page));  // + the seed's page
        site.reset_counters();
        QString met;
        QList<qint64> waits;
        const QStringList held = run_lesson(lesson, disk, seed, [&](qint64 ms) {
            waits << ms;
            if (ms < 0 || waits.size() > 1) return;
            met = what_was_written(disk);
            // The user makes just the room the rest of the lesson needs, and the margin.
            QTimer::singleShot(100, this, [&, disk] {
                QVERIFY(grow_tmpfs(disk, whole * page + page + DownM3u8::room_margin_bytes));
            });
        });

        if (!where.isEmpty()) QCOMPARE(met, where);
        QCOMPARE(held, uninterrupted);
        QCOMPARE(read_file(disk + "/grade/lesson.mp4"), lesson.joined);
        QCOMPARE(read_file(disk + "/ydown.txt"), seed + "lesson" + id.toUtf8() + "\n");
        QCOMPARE(entries(disk + "/grade"), QStringList{"lesson.mp4"});
        QCOMPARE(entries(disk + "/cache"), QStringList());
        QVERIFY(waits.size() >= 2);
        QCOMPARE(waits.last(), qint64(-1));
        // Nothing was fetched twice.
        QCOMPARE(site.hits(lesson.playlist), 1);
        for (const QString &segment : lesson.segments) QCOMPARE(site.hits(segment), 1);
    }

    // A disk that stays full fails the lesson once the write that met it has waited out the
    // bound; the lesson is not begun again for another wait.
    void disk_that_stays_full()
    {
        const ServedLesson lesson = serve_lesson(site, "STAYSFULL", 3, 16 * 1024);
        const QString disk = tmp->path() + "/disk";
        QVERIFY(mount_tmpfs(disk, 4 * page));
        net::Limits l = net::limits();
        l.disk_give_up_ms = 300;
        net::set_limits(l);
        DownM3u8 d(disk);
        int holds = 0;
        d.on_disk_wait = [&holds](qint64 ms) { holds += ms < 0 ? 1 : 0; };
        try {
            d.down_message_box(nullptr, site.url(lesson.playlist), "STAYSFULL", "lesson", "grade");
            QFAIL("saved on a full disk");
        } catch (const DownloadError &e) {
            QCOMPARE(e.kind(), FailureKind::disk_full);
        }
        QCOMPARE(holds, 1);
        QCOMPARE(entries(disk + "/grade"), QStringList());
        QCOMPARE(site.hits(lesson.playlist), 1);
    }

    // A stop while the disk is full ends the lesson at once.
    void stop_while_full()
    {
        const ServedLesson lesson = serve_lesson(site, "STOPFULL", 3, 20 * 1024);
        const QString disk = tmp->path() + "/disk";
        QVERIFY(mount_tmpfs(disk, 8 * page));
        net::Limits l = net::limits();
        l.disk_check_ms = 30000;
        net::set_limits(l);
        DownM3u8 d(disk);
        d.on_disk_wait = [&d](qint64 ms) {
            if (ms >= 0) QTimer::singleShot(50, [&d] { d.abort(); });
        };
        QElapsedTimer clock;
        clock.start();
        QVERIFY_EXCEPTION_THROWN(
            d.down_message_box(nullptr, site.url(lesson.playlist), "STOPFULL", "lesson", "grade"),
            DownloadAborted);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!QFileInfo::exists(disk + "/grade/lesson.mp4"));
    }

private:
    // Fetches the lesson into root, its record seeded; returns the console's lines.
    QStringList run_lesson(const ServedLesson &lesson, const QString &root, const QByteArray &seed,
                           const std::function<void(qint64)> &on_wait = {})
    {
        write_file(root + "/ydown.txt", seed);
        lines.clear();
        DownM3u8 d(root);
        d.on_disk_wait = on_wait;
        try {
            d.down_message_box(nullptr, site.url(lesson.playlist), lesson.id, "lesson", "grade");
        } catch (const DownloadError &e) {
            lines << "<failed: " + e.reason() + ">";
        }
        if (d.last_outcome != LessonOutcome::downloaded) lines << "<not downloaded>";
        return lines;
    }

    // Which write the disk stopped: the lesson is in place (so the record's), or it was
    // being joined, or nothing of it was joined yet (a segment's).
    static QString what_was_written(const QString &root)
    {
        const QStringList grade = entries(root + "/grade");
        if (grade.contains("lesson.mp4")) return QStringLiteral("record");
        for (const QString &name : grade)
            if (QFileInfo(root + "/grade/" + name).size() > 0) return QStringLiteral("join");
        return QStringLiteral("segment");
    }

    bool mount_tmpfs(const QString &at, qint64 bytes)
    {
        QDir().mkpath(at);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, options.constData()) != 0)
            return false;
        mounted = at;
        return true;
    }

    static bool grow_tmpfs(const QString &at, qint64 bytes)
    {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        return mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", MS_REMOUNT,
                     options.constData()) == 0;
    }

    FakeSite site;
    QString mounted;
};

int main(int argc, char **argv)
{
    // Before any thread exists: a thread keeps the namespace it was started in.
    private_mounts = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                     mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    TestDiskHold test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_disk_hold.moc"
