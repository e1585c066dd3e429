#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPushButton>
#include <QtTest>

#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "fakesite/full_listener.h"
#include "fakesite/nginx_site.h"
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

// A port on 127.0.0.1 that takes TCP connections (the kernel does, up to its queue) and never
// says a word: a TLS handshake there never ends.
class SilentPort {
public:
    SilentPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), size) != 0 ||
            ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size))
            return;
        port = ntohs(a.sin_port);
    }
    ~SilentPort()
    {
        if (fd >= 0) ::close(fd);
    }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
    int port = 0;

private:
    int fd = -1;
};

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
        QTest::addColumn<QString>("failure");  // empty: saved as if nothing had happened
        QTest::newRow("site stopped mid-lesson, started again") << "stopped mid-lesson"
                                                                << "";
        // The first stop leaves the host on fewer transfers; the second cuts one that ran alone.
        QTest::newRow("site stopped twice mid-lesson") << "stopped twice"
                                                       << "";
        QTest::newRow("site stopped while the playlist comes") << "stopped in the playlist"
                                                               << "";
        QTest::newRow("connection refused when the lesson starts") << "refused at start"
                                                                   << "";
        // Connects that time out, as on a line that is down beyond the local network.
        QTest::newRow("silent when the lesson starts") << "silent at start"
                                                       << "";
        QTest::newRow("one transfer cut, the site still there") << "cut once"
                                                                << "";
        QTest::newRow("site gone for longer than the bound") << "gone"
                                                             << "网络连接失败";
        QTest::newRow("503 to everything (not an outage)") << "503 playlist"
                                                           << "服务器返回错误 503";
        QTest::newRow("503 to every segment (not an outage)") << "503 segments"
                                                              << "服务器返回错误 503";
    }

    void outage()
    {
        QFETCH(QString, how);
        QFETCH(QString, failure);
        QStringList uris;
        QByteArray whole;
        const QString folder = QStringLiteral("/o%1").arg(qHash(how));
        for (int i = 0; i < count; ++i) {
            uris << QStringLiteral("s%1.ts").arg(i);
            Reply r;
            r.body = segment_bytes(i);
            r.content_type = "video/mp2t";
            if (how == "503 segments") r.status = 503;
            if (how == "cut once" && i == 0) {
                // The first segment goes out alone: nothing else of the host beside it.
                r.cut_at = 1000;
                r.cut_first = 1;
            }
            site.set(folder + "/" + uris.last(), r);
            whole += segment_bytes(i);
        }
        const QString playlist = folder + "/index.m3u8";
        const QString url = serve_playlist(site, playlist, uris);
        Reply list;
        list.body = pages::media_playlist(uris);
        list.content_type = m3u8_type;
        if (how == "503 playlist") list.status = 503;
        if (how == "stopped in the playlist") list.drip_ms = 20;
        site.set(playlist, list);
        if (how == "gone") {
            net::Limits l = net::limits();
            l.outage_give_up_ms = 300;
            net::set_limits(l);
        }
        // Slow enough that the site goes away with segments on their way.
        site.set_rate_limit(600 * 1024);

        DownM3u8 d(root);
        QList<qint64> waits;
        d.line.on_wait = [&](qint64 ms) { waits << ms; };
        std::unique_ptr<FullListener> silent;
        int stops = 0;
        // The site goes for ms (for good when 0), from the event loop.
        const auto away_for = [&](int ms) {
            ++stops;
            QTimer::singleShot(0, this, [this, ms, how, playlist, list] {
                site.stop();
                if (how == "stopped in the playlist") {
                    Reply plain = list;
                    plain.drip_ms = 0;
                    site.set(playlist, plain);
                }
                if (ms > 0) QTimer::singleShot(ms, this, [this] { QVERIFY(site.start(port)); });
            });
        };
        QTimer watch;
        if (how == "stopped mid-lesson" || how == "gone") {
            d.on_segment = [&](int done, int, qint64) {
                if (done == 3 && stops == 0) away_for(how == "gone" ? 0 : 600);
            };
        } else if (how == "stopped twice") {
            // Once a fifth of the bytes are in, and again at seven tenths.
            connect(&watch, &QTimer::timeout, this, [&] {
                if (stops < 2 && d.bytes_arrived() > whole.size() * (stops == 0 ? 2 : 7) / 10)
                    away_for(600);
            });
            watch.start(5);
        } else if (how == "stopped in the playlist") {
            connect(&watch, &QTimer::timeout, this, [&] {
                if (site.hits(playlist) == 1 && stops == 0) away_for(600);
            });
            watch.start(5);
        } else if (how == "refused at start" || how == "silent at start") {
            site.stop();
            ++stops;
            if (how == "silent at start") {
                silent = std::make_unique<FullListener>(port);
                QVERIFY(silent->ok());
                net::Limits l = net::limits();
                l.connect_timeout_ms = 300;
                net::set_limits(l);
            }
            QTimer::singleShot(600, this, [this, &silent] {
                silent.reset();
                QVERIFY(site.start(port));
            });
        }

        QString reason;
        try {
            d.get_m3u8(url, "id", "lesson", "grade");
        } catch (const DownloadError &e) {
            reason = e.plain_reason();
        }
        watch.stop();

        QCOMPARE(reason, failure);
        if (!failure.isEmpty()) {
            QVERIFY(!QFileInfo::exists(root + "/grade/lesson.mp4"));
            // As far as it came, what an uninterrupted run prints.
            QCOMPARE(lines, finished_lines("lesson", "id", count).mid(0, lines.size()));
            if (how != "gone") {
                QCOMPARE(waits, QList<qint64>());
                if (how == "503 playlist") QCOMPARE(lines, QStringList());
                return;
            }
            QVERIFY(lines.size() >= 4);
        } else {
            QCOMPARE(read_file(root + "/grade/lesson.mp4"), whole);
            QCOMPARE(lines, finished_lines("lesson", "id", count));
        }
        if (how == "cut once") {
            QCOMPARE(waits, QList<qint64>());
            QCOMPARE(site.hits(folder + "/s0.ts"), 2);
            return;
        }
        // Each time away is one wait, told while it lasts and when it ends.
        QCOMPARE(waits.count(qint64(-1)), stops);
        QVERIFY(waits.size() >= 2 * stops);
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

    // The same over nginx, whose shutdown cuts HTTP/2 streams and HTTP/1.1 connections alike.
    void outage_over_nginx_data()
    {
        QTest::addColumn<bool>("http2");
        QTest::newRow("HTTP/2, stopped twice") << true;
        QTest::newRow("HTTP/1.1, stopped twice") << false;
    }

    void outage_over_nginx()
    {
        QFETCH(bool, http2);
        NginxSite server;
        NginxSite::Options o;
        o.http2 = http2;
        o.rate_bytes = 100 * 1024;
        QStringList uris;
        QByteArray whole;
        for (int i = 0; i < count; ++i) {
            uris << QStringLiteral("s%1.ts").arg(i);
            server.set_file("/" + uris.last(), segment_bytes(i));
            whole += segment_bytes(i);
        }
        server.set_file("/index.m3u8", pages::media_playlist(uris));
        QVERIFY2(server.start(o), qPrintable(server.error()));
        net::Limits trusting = net::limits();
        trusting.ca_file = server.ca_file().toLocal8Bit();
        net::set_limits(trusting);

        DownM3u8 d(root);
        QList<qint64> waits;
        d.line.on_wait = [&](qint64 ms) { waits << ms; };
        // Stopped once a fifth of the bytes are in, and again at seven tenths.
        int stops = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (stops >= 2 || d.bytes_arrived() <= whole.size() * (stops == 0 ? 2 : 7) / 10) return;
            ++stops;
            server.stop();
            QTimer::singleShot(600, this, [&server] {
                QVERIFY2(server.start_again(), qPrintable(server.error()));
            });
        });
        watch.start(5);
        d.get_m3u8(server.url("/index.m3u8"), "id", "lesson", "grade");
        watch.stop();

        QCOMPARE(read_file(root + "/grade/lesson.mp4"), whole);
        QCOMPARE(lines, finished_lines("lesson", "id", count));
        QCOMPARE(waits.count(qint64(-1)), 2);
    }

    // A server in trouble is asked again after pauses; an answer that it has no such thing is
    // final. Either way the box says which lesson failed.
    void server_errors_data()
    {
        QTest::addColumn<QString>("what");  // page, playlist or segment
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("times");  // 0: every time
        QTest::addColumn<int>("hits");
        QTest::addColumn<QString>("failure");  // empty: saved
        QTest::newRow("lesson page 500 once, then 200") << "page" << 500 << 1 << 2 << "";
        QTest::newRow("playlist 500 once, then 200") << "playlist" << 500 << 1 << 2 << "";
        QTest::newRow("segment 500 once, then 200") << "segment" << 500 << 1 << 2 << "";
        QTest::newRow("lesson page 500 always") << "page" << 500 << 0 << 4 << "服务器返回错误 500";
        QTest::newRow("playlist 502 always") << "playlist" << 502 << 0 << 4 << "服务器返回错误 502";
        QTest::newRow("segment 500 always") << "segment" << 500 << 0 << 4 << "服务器返回错误 500";
        QTest::newRow("lesson page 404") << "page" << 404 << 0 << 1 << "服务器返回错误 404";
        QTest::newRow("playlist 404") << "playlist" << 404 << 0 << 1 << "服务器返回错误 404";
        QTest::newRow("segment 404") << "segment" << 404 << 0 << 1 << "服务器返回错误 404";
    }

    void server_errors()
    {
        QFETCH(QString, what);
        QFETCH(int, status);
        QFETCH(int, times);
        QFETCH(int, hits);
        QFETCH(QString, failure);
        net::Limits l = net::limits();
        l.server_error_retries = 3;
        l.server_error_first_pause_ms = 20;
        net::set_limits(l);
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
        const ServedLesson lesson = serve_lesson(site, "E1", 3);
        const QString path = what == "page"       ? lesson.page_path
                             : what == "playlist" ? lesson.playlist
                                                  : lesson.segments[1];
        Reply r;
        r.status = status;
        r.status_first = times;
        if (what == "page" && times > 0) r.body = pages::lesson_page(site.url(lesson.playlist));
        if (what == "playlist") {
            r.body = pages::media_playlist({"seg0.ts", "seg1.ts", "seg2.ts"});
            r.content_type = m3u8_type;
        }
        if (what == "segment") {
            const int size = lesson.joined.size() / 3;
            r.body = lesson.joined.mid(size, size);
            r.content_type = "video/mp2t";
        }
        site.set(path, r);
        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, root);
        add_lesson(*w, "微课-E1", lesson.page_path);

        w->btn_down->click();

        QCOMPARE(site.hits(path), hits);
        const QString file = root + "/三年级/" + QStringLiteral("三年级-第一周-数学-微课-E1.mp4");
        if (failure.isEmpty()) {
            QCOMPARE(read_file(file), lesson.joined);
            QCOMPARE(dialogs.shown.size(), 0);
            return;
        }
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].text, QStringLiteral("抱歉没找到下载链接。"));
        QCOMPARE(dialogs.shown[0].informative, QStringLiteral("课程【微课-E1】：") + failure);
    }

    // A host that takes the connection and never finishes TLS is a failing host: the lesson
    // fails as on any silent host, and the batch is not held as if the line were down.
    void silent_tls_host_data()
    {
        QTest::addColumn<bool>("playlist_there");  // else only the segments are
        QTest::newRow("the playlist's host") << true;
        QTest::newRow("the segments' host") << false;
    }

    void silent_tls_host()
    {
        QFETCH(bool, playlist_there);
        SilentPort silent;
        QVERIFY(silent.port > 0);
        net::Limits l = net::limits();
        l.connect_timeout_ms = 200;
        net::set_limits(l);
        const QString host = QStringLiteral("https://127.0.0.1:%1").arg(silent.port);
        const QStringList uris = {host + "/s0.ts", host + "/s1.ts"};
        const QString url =
            playlist_there ? host + "/index.m3u8" : serve_playlist(site, "/tls/index.m3u8", uris);
        DownM3u8 d(root);
        QList<qint64> waits;
        d.line.on_wait = [&](qint64 ms) { waits << ms; };
        QString reason;
        try {
            d.get_m3u8(url, "id", "lesson", "grade");
        } catch (const DownloadError &e) {
            reason = e.plain_reason();
        }

        QCOMPARE(waits, QList<qint64>());
        QVERIFY(!QFileInfo::exists(root + "/grade/lesson.mp4"));
        if (playlist_there) {
            QCOMPARE(reason, failure_reason(FailureKind::timeout));
            return;
        }
        // Its time-outs are tried again as any, then the lesson is given up.
        QCOMPARE(reason, QString());
        QCOMPARE(d.last_outcome, LessonOutcome::timed_out);
        const QStringList first = {QStringLiteral("开始下载:\nlesson"),
                                   QStringLiteral("正在下载第1个分段")};
        QCOMPARE(lines.mid(0, 2 + 5), first + retry_lines(5));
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
