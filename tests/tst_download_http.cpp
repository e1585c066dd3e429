/*
 * Runs whole lessons through DownM3u8 against a local HTTP server and checks the joined file, the
 * console lines, the cache folder and the requests and connections the server counted. The tests
 * share one FakeSite, started in initTestCase together with short network limits, and keep apart
 * by registering replies under their own path prefixes. A test registers segments first, then a
 * playlist that names them, then calls get_m3u8, which blocks until the lesson has ended, so the
 * checks can follow directly.
 */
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
    void batch_reuses_its_connections();
    void playlist_shares_the_segments_connection();

private:
    QString serve_playlist(const QString &path, const QStringList &uris);

    FakeSite site;
};

void TestDownloadHttp::initTestCase()
{
    net::global_init();
    net::Limits l = net::limits();
    // The limit lies far below the 5000 ms stall served in the end-to-end test, so that request is
    // given up after about 0.7 s, and far above the 40 ms delays of the batch test, which must not
    // time out.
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
    // At the top of the range i * 7919 no longer fits in 32 bits, so the product is unsigned and
    // wraps instead of overflowing. For i = 1 it gives 7919 >> 3 = 989, stored as its low byte,
    // 221.
    for (int i = 0; i < big.size(); ++i) big[i] = char((unsigned(i) * 7919u) >> 3);
    site.set_file("/e2e/v/s0.ts", "first segment|", "video/mp2t");
    site.set_file("/e2e/v/sub/s1.ts", big, "video/mp2t");
    Reply stalls_once;
    stalls_once.body = "|last";
    stalls_once.content_type = "video/mp2t";
    stalls_once.stall_first = 1;
    stalls_once.stall_ms = 5000;
    site.set("/e2e/s2.ts", stalls_once);
    // The URIs resolve against /e2e/v/, so the last one climbs to /e2e/s2.ts, where the stalling
    // reply is registered.
    const QString url = serve_playlist("/e2e/v/index.m3u8", {"s0.ts", "sub/s1.ts", "../s2.ts"});

    DownM3u8 d(root);
    d.get_m3u8(url, "e2e", "lesson", "grade");

    QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
    QCOMPARE(read_file(root + "/grade/lesson.mp4"), "first segment|" + big + "|last");
    QCOMPARE(site.hits("/e2e/s2.ts"), 2);  // the first time-out was retried without a line
    // The joined bytes are no real video. The check reports that in its line, yet the lesson still
    // counts as downloaded and is recorded.
    QCOMPARE(lines, (QStringList{"开始下载:\nlesson", "正在下载第1个分段", "正在下载第2个分段",
                                 "正在下载第3个分段", "分段下载完成\n开始合并文件\n",
                                 "合并文件完毕...", "检查文件：文件无法读取为视频",
                                 "开始写入下载记录：\nlessone2e",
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
    d.on_segment = [&](int, int, qint64) { segment_done = true; };
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
        // A tick counts once the cache folder has an entry and until the segment is reported, so
        // ticks during the playlist fetch cannot make the test pass.
        if (!segment_done && !entries(root + "/cache").isEmpty()) ++ticks_during_transfer;
    });
    timer.start(5);
    d.get_m3u8(url, "id", "n", "g");

    // The timer fires only if get_m3u8 runs an event loop while it waits; a blocking transfer
    // would leave this at 0.
    QVERIFY(ticks_during_transfer > 0);
    QCOMPARE(read_file(root + "/g/n.mp4"), QByteArray(40, 'd'));
}

void TestDownloadHttp::batch_reuses_its_connections()
{
    // Playlists come from another server, so the site counts segment connections alone.
    FakeSite playlists;
    QVERIFY(playlists.start());
    QStringList first, second;
    QByteArray first_bytes, second_bytes;
    for (int i = 0; i < 8; ++i) {
        Reply r;
        r.body = QByteArray("segment ") + QByteArray::number(i) + '|';
        r.content_type = "video/mp2t";
        r.delay_ms = 40;  // long enough for transfers to overlap
        const QString path = QStringLiteral("/keep/s%1.ts").arg(i);
        site.set(path, r);
        (i < 4 ? first : second) << site.url(path);
        (i < 4 ? first_bytes : second_bytes) += r.body;
    }
    const QString one = download_fixture::serve_playlist(playlists, "/1.m3u8", first + second);
    // The halves are exchanged, so the second lesson requests the same eight addresses but must
    // produce a different file.
    const QString two = download_fixture::serve_playlist(playlists, "/2.m3u8", second + first);
    site.reset_counters();

    DownM3u8 d(root);
    d.get_m3u8(one, "k1", "one", "grade");
    const int after_first = site.connections();
    d.get_m3u8(two, "k2", "two", "grade");

    QCOMPARE(read_file(root + "/grade/one.mp4"), first_bytes + second_bytes);
    QCOMPARE(read_file(root + "/grade/two.mp4"), second_bytes + first_bytes);
    // Two hits show that the second lesson fetched the segment again, so the unchanged connection
    // count below stands for real requests.
    QCOMPARE(site.hits("/keep/s0.ts"), 2);
    // Sixteen requests over at most six connections (some may be left from earlier
    // transfers of the process), and the second lesson opens none.
    QVERIFY2(after_first <= 6, qPrintable(QString::number(after_first)));
    QCOMPARE(site.connections(), after_first);
    // The site counts the connections it served on; those the process had open before are
    // reused, not opened.
    QVERIFY(d.connections_opened() <= long(after_first + playlists.connections()));
}

void TestDownloadHttp::playlist_shares_the_segments_connection()
{
    // Each segment's body is its own path, so the joined file spells out which segments arrived
    // and in what order.
    for (const char *path : {"/one/a.ts", "/one/b.ts"}) site.set_file(path, path, "video/mp2t");
    const QString playlist = download_fixture::serve_playlist(
        site, "/one/index.m3u8", {site.url("/one/a.ts"), site.url("/one/b.ts")});
    site.reset_counters();

    DownM3u8 d(root);
    d.get_m3u8(playlist, "one", "one", "grade");

    QCOMPARE(read_file(root + "/grade/one.mp4"), QByteArray("/one/a.ts/one/b.ts"));
    QCOMPARE(site.hits("/one/index.m3u8"), 1);
    // The first segment takes the playlist's connection; the second may open its own.
    QVERIFY2(site.connections() <= 2, qPrintable(QString::number(site.connections())));
    QVERIFY(d.connections_opened() <= long(site.connections()));
}

QTEST_GUILESS_MAIN(TestDownloadHttp)
#include "tst_download_http.moc"
