#include <QtTest>

#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"

using namespace download_fixture;

// Lessons fetched over real sockets from the fake site, with no scripted transfer.
class TestDownloadHttp : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void end_to_end_over_http();
    void event_loop_runs_during_slow_segment();
    void batch_keeps_one_connection();
    void playlist_shares_the_segments_connection();

private:
    QString serve_playlist(const QString &path, const QStringList &uris);

    FakeSite site;
};

void TestDownloadHttp::initTestCase()
{
    net::global_init();
    net::Limits l = net::limits();
    l.stall_ms = 700;
    l.connect_timeout_ms = 2000;
    net::set_limits(l);
    QVERIFY(site.start());
}

void TestDownloadHttp::init() { begin_case(); }

void TestDownloadHttp::cleanup() { end_case(); }

QString TestDownloadHttp::serve_playlist(const QString &path, const QStringList &uris)
{
    return download_fixture::serve_playlist(site, path, uris);
}

void TestDownloadHttp::end_to_end_over_http()
{
    QByteArray big(700 * 1024, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i) big[i] = char((unsigned(i) * 7919u) >> 3);
    site.set_file("/e2e/v/s0.ts", "first segment|", "video/mp2t");
    site.set_file("/e2e/v/sub/s1.ts", big, "video/mp2t");
    Reply stalls_once;
    stalls_once.body = "|last";
    stalls_once.content_type = "video/mp2t";
    stalls_once.stall_first = 1;
    stalls_once.stall_ms = 5000;
    site.set("/e2e/s2.ts", stalls_once);
    const QString url = serve_playlist("/e2e/v/index.m3u8", {"s0.ts", "sub/s1.ts", "../s2.ts"});

    DownM3u8 d(root);
    d.get_m3u8(url, "e2e", "lesson", "grade");

    QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
    QCOMPARE(read_file(root + "/grade/lesson.mp4"), "first segment|" + big + "|last");
    QCOMPARE(site.hits("/e2e/s2.ts"), 2);  // the first time-out was retried without a line
    QCOMPARE(lines, (QStringList{"开始下载:\nlesson", "正在下载第1个分段", "正在下载第2个分段",
                                 "正在下载第3个分段", "分段下载完成\n开始合并文件\n",
                                 "合并文件完毕...", "开始写入下载记录：\nlessone2e",
                                 "开始删除缓存TS文件...", "删除完成..."}));
    QCOMPARE(entries(root + "/cache"), QStringList());
}

void TestDownloadHttp::event_loop_runs_during_slow_segment()
{
    Reply drip;
    drip.body = QByteArray(40, 'd');
    drip.content_type = "video/mp2t";
    drip.drip_ms = 15;
    site.set("/drip/a.ts", drip);
    const QString url = serve_playlist("/drip/index.m3u8", {"a.ts"});

    DownM3u8 d(root);
    bool segment_done = false;
    int ticks_during_transfer = 0;
    d.on_segment = [&](int, int) { segment_done = true; };
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
        if (!segment_done && !entries(root + "/cache").isEmpty()) ++ticks_during_transfer;
    });
    timer.start(5);
    d.get_m3u8(url, "id", "n", "g");

    QVERIFY(ticks_during_transfer > 0);
    QCOMPARE(read_file(root + "/g/n.mp4"), QByteArray(40, 'd'));
}

void TestDownloadHttp::batch_keeps_one_connection()
{
    // Playlists come from another server, so the site counts segment connections alone.
    FakeSite playlists;
    QVERIFY(playlists.start());
    for (const char *path : {"/keep/a.ts", "/keep/b.ts", "/keep/c.ts"})
        site.set_file(path, path, "video/mp2t");
    const QString a = site.url("/keep/a.ts"), b = site.url("/keep/b.ts"),
                  c = site.url("/keep/c.ts");
    const QString first = download_fixture::serve_playlist(playlists, "/1.m3u8", {a, b});
    const QString second = download_fixture::serve_playlist(playlists, "/2.m3u8", {c, a});
    site.reset_counters();

    DownM3u8 d(root);
    d.get_m3u8(first, "k1", "one", "grade");
    d.get_m3u8(second, "k2", "two", "grade");

    QCOMPARE(read_file(root + "/grade/two.mp4"), QByteArray("/keep/c.ts/keep/a.ts"));
    QCOMPARE(site.hits("/keep/a.ts"), 2);
    QCOMPARE(site.connections(), 1);
}

void TestDownloadHttp::playlist_shares_the_segments_connection()
{
    for (const char *path : {"/one/a.ts", "/one/b.ts"})
        site.set_file(path, path, "video/mp2t");
    const QString playlist = download_fixture::serve_playlist(
        site, "/one/index.m3u8", {site.url("/one/a.ts"), site.url("/one/b.ts")});
    site.reset_counters();

    DownM3u8 d(root);
    d.get_m3u8(playlist, "one", "one", "grade");

    QCOMPARE(read_file(root + "/grade/one.mp4"), QByteArray("/one/a.ts/one/b.ts"));
    QCOMPARE(site.hits("/one/index.m3u8"), 1);
    QCOMPARE(site.connections(), 1);
}

QTEST_GUILESS_MAIN(TestDownloadHttp)
#include "tst_download_http.moc"
