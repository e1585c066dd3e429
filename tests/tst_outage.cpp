#include <QPushButton>
#include <QtTest>

#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "fakesite/full_listener.h"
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
        // Connects that time out, as on a line that is down beyond the local network.
        QTest::newRow("silent when the lesson starts") << "silent at start";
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
        std::unique_ptr<FullListener> silent;
        const auto back_in = [this, &silent](int ms) {
            QTimer::singleShot(ms, this, [this, &silent] {
                silent.reset();
                QVERIFY(site.start(port));
            });
        };
        QSet<int> cuts;
        if (how == "stopped mid-lesson") cuts = {3};
        d.line.on_wait = [&](qint64 ms) { waits << ms; };
        d.on_segment = [&](int done, int, qint64) {
            if (!cuts.remove(done)) return;
            QTimer::singleShot(0, this, [this, back_in] {
                site.stop();
                back_in(600);
            });
        };
        if (how == "refused at start" || how == "silent at start") {
            site.stop();
            if (how == "silent at start") {
                silent = std::make_unique<FullListener>(port);
                QVERIFY(silent->ok());
                net::Limits l = net::limits();
                l.connect_timeout_ms = 300;
                net::set_limits(l);
            }
            back_in(600);
        }

        if (how.startsWith("503")) {
            QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "id", "lesson", "grade"), DownloadError);
            QCOMPARE(waits, QList<qint64>());
            QVERIFY(!QFileInfo::exists(root + "/grade/lesson.mp4"));
            if (how == "503 playlist") QCOMPARE(lines, QStringList());
            return;
        }
        fetch(d, url, "lesson");

        QCOMPARE(read_file(root + "/grade/lesson.mp4"), whole);
        QCOMPARE(lines, finished_lines("lesson", "id", count));
        QVERIFY2(waits.size() >= 2, "the lesson did not wait for the site");
        QVERIFY(cuts.isEmpty());
        QCOMPARE(waits.count(-1), 1);
        QCOMPARE(waits.last(), qint64(-1));
        QVERIFY(waits.first() >= 0);
    }

    // Once a wait has run to its bound, later lessons fail as they would without waiting
    // again; the site answering once more gives the next outage its whole bound.
    void a_spent_bound_is_not_waited_again()
    {
        net::Limits l = net::limits();
        l.outage_give_up_ms = 600;
        net::set_limits(l);
        const QString url = serve_playlist(site, "/spent/index.m3u8", {"s0.ts"});
        site.set_file("/spent/s0.ts", segment_bytes(0), "video/mp2t");
        site.stop();
        DownM3u8 d(root);
        QList<qint64> waits;
        d.line.on_wait = [&](qint64 ms) { waits << ms; };

        QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "id", "first", "grade"), DownloadError);
        QVERIFY2(waits.size() >= 2, "the first lesson did not wait");
        waits.clear();
        QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "id", "second", "grade"), DownloadError);
        QCOMPARE(waits, QList<qint64>());

        QVERIFY(site.start(port));
        fetch(d, url, "third");
        QCOMPARE(read_file(root + "/grade/third.mp4"), segment_bytes(0));
        site.stop();
        QTimer::singleShot(300, this, [this] { QVERIFY(site.start(port)); });
        fetch(d, url, "fourth");
        QCOMPARE(read_file(root + "/grade/fourth.mp4"), segment_bytes(0));
        QVERIFY2(waits.size() >= 2, "the last lesson did not wait");
    }

    // Each outage has the whole bound, however short the time between them.
    void each_outage_has_its_bound()
    {
        net::Limits l = net::limits();
        l.outage_give_up_ms = 2500;
        net::set_limits(l);
        const QString url = site.url("/any");
        LineWatch line;
        for (int outage = 0; outage < 2; ++outage) {
            site.stop();
            QTimer::singleShot(1500, this, [this] { QVERIFY(site.start(port)); });
            QCOMPARE(line.wait_out(url, [] { return false; }), LineWatch::Verdict::back);
        }
    }

    // However long the line has been down, it is looked at again within the longest pause.
    void the_line_back_is_noticed_soon()
    {
        net::Limits l = net::limits();
        l.outage_longest_pause_ms = 100;
        net::set_limits(l);
        const QString url = serve_playlist(site, "/soon/index.m3u8", {"s0.ts"});
        site.set_file("/soon/s0.ts", segment_bytes(0), "video/mp2t");
        site.stop();
        DownM3u8 d(root);
        QElapsedTimer since_back;
        qint64 noticed_after = -1;
        d.line.on_wait = [&](qint64 ms) {
            if (ms < 0) noticed_after = since_back.elapsed();
            if (ms < 0 || since_back.isValid()) return;
            since_back.start();  // reset when the site is back
            QTimer::singleShot(3200, this, [&] {
                QVERIFY(site.start(port));
                since_back.restart();
            });
        };
        fetch(d, url, "lesson");
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), segment_bytes(0));
        // Doubling pauses without their bound would look next after about three seconds.
        QVERIFY2(noticed_after >= 0 && noticed_after < 1500,
                 qPrintable(QString::number(noticed_after)));
    }

    // While the site is away the status line says so; the batch goes on without a box.
    void batch_waits_and_says_so_data()
    {
        QTest::addColumn<bool>("page_cut");
        QTest::newRow("site away when the batch starts") << false;
        QTest::newRow("site goes away in the middle of the lesson page") << true;
    }

    void batch_waits_and_says_so()
    {
        QFETCH(bool, page_cut);
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
        const ServedLesson lesson = serve_lesson(site, "W1", 3);
        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, root);
        add_lesson(*w, "微课-W1", lesson.page_path);
        const QByteArray page = pages::lesson_page(site.url(lesson.playlist));
        if (page_cut) {
            Reply r;
            r.body = page;
            r.stall_mid_body = page.size() / 2;
            site.set(lesson.page_path, r);
        } else {
            site.stop();
        }
        bool cut = false;
        QStringList held;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (page_cut && !cut && site.hits(lesson.page_path) > 0) {
                cut = true;
                // Half the page is on its way: the site goes, the rest never comes.
                QTimer::singleShot(100, this, [&] {
                    site.stop();
                    site.set_page(lesson.page_path, page);
                });
            }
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

    // A stop during the wait ends the batch at once, in the middle of a pause too.
    void stop_during_the_wait()
    {
        net::Limits l = net::limits();
        l.outage_first_pause_ms = 20000;
        l.outage_longest_pause_ms = 60000;
        l.outage_give_up_ms = 60000;
        net::set_limits(l);
        DownM3u8 d(root);
        const QString url = site.url("/gone/index.m3u8");
        site.stop();
        d.line.on_wait = [&d](qint64 ms) {
            if (ms >= 0) QTimer::singleShot(100, [&d] { d.abort(); });
        };
        QElapsedTimer clock;
        clock.start();
        QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "id", "lesson", "grade"), DownloadAborted);
        // The first pause alone lasts twenty seconds.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

private:
    // A lesson expected to be saved: a failure fails the test, not the whole run.
    static void fetch(DownM3u8 &d, const QString &url, const QString &name)
    {
        try {
            d.get_m3u8(url, "id", name, "grade");
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
    }

    FakeSite site;
    int port = 0;
};

QTEST_MAIN(TestOutage)
#include "tst_outage.moc"
