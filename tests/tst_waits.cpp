#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QtTest>

#include "app/main_korvane.h"
#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "fakesite/full_listener.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_server.h"
#include "own_time.h"

using namespace download_fixture;

namespace {

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) b[i] = char((i * 131 + i / 4093 + seed) & 0xff);
    return b;
}

// Opens a real message box and keeps it open for ms; its own modal loop runs meanwhile.
void hold_message_box(int ms)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("请稍候"));
    QTimer::singleShot(ms, &box, &QMessageBox::accept);
    box.exec();
}

// The largest file in dir or in a folder directly inside it (a lesson's own cache folder).
qint64 largest_file(const QString &dir)
{
    qint64 most = 0;
    for (const QFileInfo &f : QDir(dir).entryInfoList(QDir::Files)) most = qMax(most, f.size());
    for (const QFileInfo &sub : QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo &f : QDir(sub.filePath()).entryInfoList(QDir::Files))
            most = qMax(most, f.size());
    return most;
}

}  // namespace

// Every wait on the network is bounded, and a dialog never starves a transfer.
class TestWaits : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        net::global_init();
        QVERIFY(site.start());
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
    }
    void init()
    {
        begin_case();
        net::set_limits(short_waits(1000));
        site.reset_counters();
    }
    void cleanup() { end_case(); }

    void dialog_mid_segment_against_a_server_dropping_idle_readers()
    {
        StreamServer server;
        StreamServer::Options o;
        o.chunk_bytes = 64 * 1024;
        o.chunk_pause_ms = 20;         // about three seconds for the big segment
        o.drop_idle_reader_ms = 2000;  // a reader that stops for two seconds is cut off
        QVERIFY(server.start(o));
        const QByteArray big = pattern(10 * 1024 * 1024, 7);
        server.set_file("/a.ts", "first|");
        server.set_file("/big.ts", big);
        server.set_file("/c.ts", "|last");
        const QString url =
            serve_playlist(site, "/idle/index.m3u8",
                           {server.url("/a.ts"), server.url("/big.ts"), server.url("/c.ts")});

        DownM3u8 d(root);
        qint64 at_open = -1, at_close = -1;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (at_open >= 0 || largest_file(root + "/cache") < 512 * 1024) return;
            watch.stop();
            at_open = largest_file(root + "/cache");
            hold_message_box(4000);
            at_close = largest_file(root + "/cache");
        });
        watch.start(10);
        d.get_m3u8(url, "idle", "lesson", "grade");

        QVERIFY2(at_open > 0 && at_open < big.size(), "the box did not open mid-segment");
        QVERIFY2(at_close > at_open || at_close == 0, "nothing was read while the box was open");
        QCOMPARE(server.dropped_readers(), 0);
        QCOMPARE(server.requests(), 3);
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), "first|" + big + "|last");
        QCOMPARE(lines, (QStringList{"开始下载:\nlesson", "正在下载第1个分段", "正在下载第2个分段",
                                     "正在下载第3个分段", "分段下载完成\n开始合并文件\n",
                                     "合并文件完毕...", "检查文件：文件无法读取为视频",
                                     "开始写入下载记录：\nlessonidle", "开始删除缓存TS文件...",
                                     "删除完成..."}));
    }

    void time_away_from_the_server_is_not_silence_data()
    {
        QTest::addColumn<bool>("modal_box");  // else a handler holds the thread outright
        QTest::newRow("message box open longer than the stall limit") << true;
        QTest::newRow("handler blocking longer than the stall limit") << false;
    }

    void time_away_from_the_server_is_not_silence()
    {
        QFETCH(bool, modal_box);
        net::Limits l = net::limits();
        l.stall_ms = modal_box ? 400 : 600;
        net::set_limits(l);
        Reply drip;
        drip.body = pattern(150, 3);
        drip.content_type = "video/mp2t";
        if (modal_box) {
            drip.drip_ms = 10;  // a byte every 10 ms: slow, never silent
        } else {
            // The first bytes, then a pause of 1.4 s. The thread is held for 1 s of it,
            // once the first bytes were seen: silent longer than the stall limit only if
            // the time away counted.
            drip.stall_mid_body = 100;
            drip.stall_ms = 1400;
        }
        const QString path = modal_box ? "/away/box.ts" : "/away/busy.ts";
        site.set(path, drip);
        const QString url = serve_playlist(site, path + ".m3u8", {site.url(path)});

        DownM3u8 d(root);
        QTimer hold;
        connect(&hold, &QTimer::timeout, this, [&] {
            if (!modal_box && site.hits(path) == 0) return;
            hold.stop();
            if (modal_box)
                hold_message_box(1500);
            else
                QTimer::singleShot(250, [] { QThread::msleep(1000); });
        });
        hold.start(modal_box ? 300 : 5);
        d.get_m3u8(url, "away", "lesson", "grade");

        QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
        QCOMPARE(site.hits(path), 1);
        QCOMPARE(lines.filter("Reloading"), QStringList());
        QCOMPARE(read_file(root + "/grade/lesson.mp4"), drip.body);
    }

    void long_segment_list_keeps_the_window_served()
    {
        // Long enough that reading and checking the list in one go blocks for far longer.
        const int count = 150000;
        QStringList uris;
        uris.reserve(count);
        for (int i = 0; i < count; ++i) uris << QStringLiteral("part/s%1.ts").arg(i);
        const QString url = serve_playlist(site, "/long/index.m3u8", uris);

        DownM3u8 d(root);
        use_script(d);
        OwnClock clock;
        qint64 last = 0, longest = 0;
        int fetched = 0;
        const auto served = [&] {
            if (fetched) return;
            longest = qMax(longest, clock.elapsed() - last);
            last = clock.elapsed();
        };
        script.on_fetch = [&](const QString &) {
            served();  // the wait up to the first segment counts too
            ++fetched;
            d.abort();  // the first segment is all this needs
        };
        QTimer tick;
        connect(&tick, &QTimer::timeout, served);
        clock.start();
        tick.start(5);
        QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "long", "lesson", "grade"), DownloadAborted);

        QCOMPARE(fetched, 1);
        QCOMPARE(script.urls.value(0), site.url("/long/part/s0.ts"));
        // Read in one go, the list holds the window for seconds in a debug build.
        QVERIFY2(longest < 400, qPrintable(QString::number(longest)));
    }

    void slow_servers_end_in_bounded_time_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("segment below the minimum speed times out") << "segment";
        QTest::newRow("dripping page is a page failure") << "page";
        QTest::newRow("dripping playlist fails the lesson") << "playlist";
    }

    void slow_servers_end_in_bounded_time()
    {
        QFETCH(QString, place);
        net::Limits l = net::limits();
        l.stall_ms = 1000;
        l.min_speed_bytes = 1024;
        l.min_speed_ms = 400;
        l.deadline_ms = 800;
        net::set_limits(l);
        Reply drip;
        drip.drip_ms = 20;  // 50 bytes a second, a byte at a time: never a stall
        drip.body = place == "page" ? "<html><body>" + QByteArray(400, 'p') + "</body></html>"
                                    : QByteArray(400, 's');
        if (place == "playlist")
            drip.body = pages::media_playlist({"a.ts"}) + QByteArray(400, '\n');
        QElapsedTimer clock;
        clock.start();

        if (place == "page") {
            site.set("/tbkt/tbktxx41/index.html", drip);
            ScriptedDialogs dialogs;
            MainKorvane w;
            w.set_dialogs(&dialogs);
            w.radio_4->click();
            QCOMPARE(dialogs.texts("information").size(), 1);
            // The box names the failure: the site stopped answering.
            QVERIFY2(dialogs.shown[0].text.contains(QStringLiteral("超时")),
                     qPrintable(dialogs.shown[0].text));
            QCOMPARE(w.grade_id, 0);
            QVERIFY(!w.radio_4->isChecked());
        } else if (place == "playlist") {
            site.set("/slow/index.m3u8", drip);
            site.set_file("/slow/a.ts", "a", "video/mp2t");
            DownM3u8 d(root);
            QVERIFY_EXCEPTION_THROWN(d.get_m3u8(site.url("/slow/index.m3u8"), "p", "n", "g"),
                                     DownloadError);
            QVERIFY(!QFileInfo::exists(root + "/g"));
        } else {
            site.set("/slow/s.ts", drip);
            const QString url = serve_playlist(site, "/slow/s.m3u8", {"s.ts"});
            DownM3u8 d(root);
            d.get_m3u8(url, "slow", "n", "g");
            QCOMPARE(d.last_outcome, LessonOutcome::timed_out);
            QCOMPARE(site.hits("/slow/s.ts"), 6);
            QCOMPARE(lines.filter("Reloading"), retry_lines(5));
            QCOMPARE(read_file(root + "/g/log.txt"), QStringLiteral("slow：下载失败\n").toUtf8());
        }
        // Six segment attempts of 400 ms, or one page of 800 ms, with room to spare.
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    }

    void connect_time_out_is_retried()
    {
        FullListener stuck;
        QVERIFY(stuck.ok());
        net::Limits l = net::limits();
        l.connect_timeout_ms = 200;
        net::set_limits(l);

        net::SegmentSession session;
        QFile target(tmp->filePath("a.ts"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        const net::Result r = session.fetch_to_file(stuck.url("/a.ts"), target.handle());
        QCOMPARE(int(r.outcome), int(net::Outcome::timed_out));
        QVERIFY2(r.reason.contains("timed out", Qt::CaseInsensitive), qPrintable(r.reason));

        DownM3u8 d(root);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(d.check_down(stuck.url("/a.ts"), tmp->filePath("b.ts")), 6);
        QCOMPARE(lines, retry_lines(5));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void navigation_waits_for_the_page_on_its_way()
    {
        site.set_page("/tbkt/tbktxx21/index.html", pages::grade_page({"w1", "w2"}));
        Reply slow;
        slow.body = pages::grade_page({"x1", "x2", "x3"});
        slow.delay_ms = 800;
        site.set("/tbkt/tbktxx31/index.html", slow);
        site.set_page("/tbkt/tbktxx51/index.html", pages::grade_page({"y1"}));
        ScriptedDialogs dialogs;
        MainKorvane w;
        w.set_dialogs(&dialogs);
        w.show();
        w.radio_2->click();
        QCOMPARE(w.combox_date->count(), 3);

        bool cursor_busy = false, timer_ran = false;
        QTimer::singleShot(200, [&] {
            timer_ran = true;  // the window's loop runs while the page comes
            cursor_busy = QApplication::overrideCursor() != nullptr;
            QVERIFY(w.page_busy());
            w.radio_5->click();
            w.combox_date->setCurrentIndex(2);
            w.btn_yw->setEnabled(true);
            w.btn_yw->click();
            w.btn_down->click();
        });
        w.radio_3->click();

        QVERIFY(timer_ran);
        QVERIFY(cursor_busy);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(!w.page_busy());
        QCOMPARE(site.hits("/tbkt/tbktxx51/index.html"), 0);
        QCOMPARE(site.hits("/tbkt/tbktxx22/index.html"), 0);
        QCOMPARE(w.grade_id, 3);
        QCOMPARE(w.grade_name, QStringLiteral("三年级"));
        QVERIFY(w.radio_3->isChecked());
        QCOMPARE(w.combox_date->count(), 4);
        QCOMPARE(w.combox_date->currentIndex(), 0);
        QCOMPARE(w.combox_index, 0);
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(!w.t);
    }

    void closing_the_window_ends_the_page_fetch()
    {
        Reply slow;
        slow.body = pages::grade_page({"x1"});
        slow.delay_ms = 5000;
        site.set("/tbkt/tbktxx61/index.html", slow);
        ScriptedDialogs dialogs;
        MainKorvane w;
        w.set_dialogs(&dialogs);
        w.show();
        OwnClock clock;
        QTimer::singleShot(200, [&] {
            clock.start();
            QVERIFY(w.close());
        });
        w.radio_6->click();

        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!w.isVisible());
        QVERIFY(dialogs.shown.isEmpty());
        QCOMPARE(w.grade_id, 0);
        QCOMPARE(w.combox_date->count(), 1);
    }

private:
    FakeSite site;
};

QTEST_MAIN(TestWaits)
#include "tst_waits.moc"
