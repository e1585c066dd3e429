#include <QPushButton>
#include <QtTest>

#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "fakesite/stream_fixture.h"
#include "window_fixture.h"

using namespace download_fixture;

namespace {

constexpr int count = 8;

QByteArray segment_bytes(int i)
{
    QByteArray b = QByteArray("segment ") + QByteArray::number(i) + '|';
    while (b.size() < 60000) b += char((b.size() * 13 + i) & 0xff);
    return b;
}

}  // namespace

// A site out of reach holds the lesson until it is back; a site that answers with an error
// fails it as before.
class TestOutage : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    void initTestCase() { net::global_init(); }
    void init()
    {
        begin_case();
        net::Limits l = short_waits(2000);
        l.connect_timeout_ms = 1000;
        l.outage_first_pause_ms = 50;
        l.outage_longest_pause_ms = 200;
        l.outage_give_up_ms = 20000;
        net::set_limits(l);
        QVERIFY(site.start(port));
        port = site.port();
    }
    void cleanup()
    {
        site.stop();
        site.set_rate_limit(0);
        end_case();
    }

    void outage_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("site stopped mid-lesson, started again") << "stopped mid-lesson";
        QTest::newRow("connection refused when the lesson starts") << "refused at start";
        QTest::newRow("503 to everything (not an outage)") << "503 playlist";
        QTest::newRow("503 to every segment (not an outage)") << "503 segments";
    }

    void outage()
    {
        QFETCH(QString, how);
        QStringList uris;
        QByteArray whole;
        const QString folder = QStringLiteral("/o%1").arg(qHash(how));
        for (int i = 0; i < count; ++i) {
            uris << QStringLiteral("s%1.ts").arg(i);
            Reply r;
            r.body = segment_bytes(i);
            r.content_type = "video/mp2t";
            if (how == "503 segments") r.status = 503;
            site.set(folder + "/" + uris.last(), r);
            whole += segment_bytes(i);
        }
        QString url = serve_playlist(site, folder + "/index.m3u8", uris);
        if (how == "503 playlist") {
            Reply busy;
            busy.status = 503;
            site.set(folder + "/index.m3u8", busy);
        }
        // Slow enough that the site goes away with segments on their way.
        site.set_rate_limit(600 * 1024);

        DownM3u8 d(root);
        QList<qint64> waits;
        d.line.on_wait = [&](qint64 ms) { waits << ms; };
        const auto back_in = [this](int ms) {
            QTimer::singleShot(ms, this, [this] { QVERIFY(site.start(port)); });
        };
        if (how == "stopped mid-lesson") {
            d.on_segment = [&](int done, int, qint64) {
                if (done != 3 || !waits.isEmpty()) return;
                QTimer::singleShot(0, this, [this, back_in] {
                    site.stop();
                    back_in(600);
                });
            };
        } else if (how == "refused at start") {
            site.stop();
            back_in(600);
        }

        if (how.startsWith("503")) {
            QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "id", "lesson", "grade"), DownloadError);
            QCOMPARE(waits, QList<qint64>());
            QVERIFY(!QFileInfo::exists(root + "/grade/lesson.mp4"));
            if (how == "503 playlist") QCOMPARE(lines, QStringList());
            return;
        }
        d.get_m3u8(url, "id", "lesson", "grade");

        QCOMPARE(read_file(root + "/grade/lesson.mp4"), whole);
        QCOMPARE(lines, finished_lines("lesson", "id", count));
        QVERIFY2(waits.size() >= 2, "the lesson did not wait for the site");
        QCOMPARE(waits.last(), qint64(-1));
        QVERIFY(waits.first() >= 0);
    }

    // While the site is away the status line says so; the batch goes on without a box.
    void batch_waits_and_says_so()
    {
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
        const ServedLesson lesson = serve_lesson(site, "W1", 3);
        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, root);
        add_lesson(*w, "微课-W1", lesson.page_path);
        site.stop();
        QStringList held;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            const QString text = w->label->text();
            if (text.startsWith(QStringLiteral("网络中断，等待恢复…（已等待 ")) && held.isEmpty()) {
                held << text;
                QTimer::singleShot(300, this, [this] { QVERIFY(site.start(port)); });
            }
        });
        watch.start(10);
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, w.get(), [&w] { w->d->abort(); });
        deadline.start(20000);
        w->btn_down->click();
        deadline.stop();

        QCOMPARE(held.size(), 1);
        QVERIFY2(held[0].contains(QStringLiteral("0 分钟")), qPrintable(held[0]));
        QCOMPARE(dialogs.shown.size(), 0);
        QCOMPARE(read_file(root + "/三年级/" + QStringLiteral("三年级-第一周-数学-微课-W1.mp4")),
                 lesson.joined);
        QVERIFY2(w->label->text().startsWith(QStringLiteral("下载结束：已下载 1 个")),
                 qPrintable(w->label->text()));
    }

    // A stop during the wait ends the batch at once.
    void stop_during_the_wait()
    {
        DownM3u8 d(root);
        const QString url = site.url("/gone/index.m3u8");
        site.stop();
        d.line.on_wait = [&d](qint64 ms) {
            if (ms >= 0) QTimer::singleShot(100, [&d] { d.abort(); });
        };
        QElapsedTimer clock;
        clock.start();
        QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "id", "lesson", "grade"), DownloadAborted);
        // The wait itself lasts twenty seconds.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

private:
    FakeSite site;
    int port = 0;
};

QTEST_MAIN(TestOutage)
#include "tst_outage.moc"
