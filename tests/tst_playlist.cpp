#include <QtTest>

#include "download/download_error.h"
#include "download/playlist.h"
#include "fakesite/fake_site.h"
#include "net/transfer.h"

class TestPlaylist : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void media_segments_data();
    void media_segments();
    void master_variants();
    void no_playlist_data();
    void no_playlist();

    void load_follows_final_address();
    void load_master_takes_highest_bandwidth();
    void load_refuses_data();
    void load_refuses();

private:
    static const QString base;
    FakeSite site;
};

const QString TestPlaylist::base = QStringLiteral("http://cdn.example/v/lesson/index.m3u8");

void TestPlaylist::initTestCase()
{
    net::global_init();
    QVERIFY(site.start());
}

void TestPlaylist::media_segments_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("playlist_url");
    QTest::addColumn<QStringList>("uris");
    QTest::addColumn<QStringList>("urls");

    QTest::newRow("relative") << QByteArray(
                                     "#EXTM3U\n#EXTINF:10,\nseg0.ts\n#EXTINF:10,\nsub/seg1.ts\n")
                              << base << QStringList{"seg0.ts", "sub/seg1.ts"}
                              << QStringList{"http://cdn.example/v/lesson/seg0.ts",
                                             "http://cdn.example/v/lesson/sub/seg1.ts"};
    QTest::newRow("absolute and host-relative")
        << QByteArray("#EXTM3U\nhttps://other.example/x/a.ts\n/root/b.ts\n//third.example/c.ts\n")
        << base << QStringList{"https://other.example/x/a.ts", "/root/b.ts", "//third.example/c.ts"}
        << QStringList{"https://other.example/x/a.ts", "http://cdn.example/root/b.ts",
                       "http://third.example/c.ts"};
    QTest::newRow("parent folders")
        << QByteArray("#EXTM3U\n../a.ts\n../../../../b.ts\n") << base
        << QStringList{"../a.ts", "../../../../b.ts"}
        << QStringList{"http://cdn.example/v/a.ts", "http://cdn.example/b.ts"};
    QTest::newRow("query strings") << QByteArray("#EXTM3U\na.ts?token=x%2Fy&n=1\n")
                                   << QStringLiteral("http://cdn.example/v/index.m3u8?auth=abc")
                                   << QStringList{"a.ts?token=x%2Fy&n=1"}
                                   << QStringList{"http://cdn.example/v/a.ts?token=x%2Fy&n=1"};
    QTest::newRow("tags and comments interleaved")
        << QByteArray(
               "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n# a comment\n"
               "#EXT-X-KEY:METHOD=NONE\n#EXTINF:9.9,title\n#EXT-X-BYTERANGE:100@0\n"
               "a.ts\n#EXT-X-DISCONTINUITY\n\n#EXTINF:3,\nb.ts\n#EXT-X-ENDLIST\n")
        << base << QStringList{"a.ts", "b.ts"}
        << QStringList{"http://cdn.example/v/lesson/a.ts", "http://cdn.example/v/lesson/b.ts"};
    QTest::newRow("CRLF, blank lines and byte-order mark")
        << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n\r\n#EXTINF:10,\r\na.ts\r\n\r\nb.ts\r\n") << base
        << QStringList{"a.ts", "b.ts"}
        << QStringList{"http://cdn.example/v/lesson/a.ts", "http://cdn.example/v/lesson/b.ts"};
    QTest::newRow("same URI twice")
        << QByteArray("#EXTM3U\na.ts\na.ts\n") << base << QStringList{"a.ts", "a.ts"}
        << QStringList{"http://cdn.example/v/lesson/a.ts", "http://cdn.example/v/lesson/a.ts"};
    QTest::newRow("empty playlist")
        << QByteArray("#EXTM3U\n#EXT-X-ENDLIST\n") << base << QStringList{} << QStringList{};
}

void TestPlaylist::media_segments()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, playlist_url);
    QFETCH(QStringList, uris);
    QFETCH(QStringList, urls);

    const Playlist playlist = parse_playlist(text, playlist_url);
    QVERIFY(!playlist.is_master);
    QStringList got_uris, got_urls;
    for (const Segment &s : playlist.segments) {
        got_uris << s.uri;
        got_urls << s.url;
    }
    QCOMPARE(got_uris, uris);
    QCOMPARE(got_urls, urls);
}

void TestPlaylist::master_variants()
{
    const QByteArray text =
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=9000000,BANDWIDTH=800000,"
        "CODECS=\"avc1.4d401f,mp4a.40.2\",RESOLUTION=640x360\n"
        "low/index.m3u8\n"
        "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=99999999,URI=\"iframe.m3u8\"\n"
        "#EXT-X-STREAM-INF:CODECS=\"a,b\",BANDWIDTH=2500000\r\n"
        "http://other.example/high.m3u8\r\n";
    const Playlist playlist = parse_playlist(text, base);
    QVERIFY(playlist.is_master);
    QVERIFY(playlist.segments.isEmpty());
    QCOMPARE(playlist.variants.size(), 2);
    QCOMPARE(playlist.variants[0].bandwidth, 800000);
    QCOMPARE(playlist.variants[0].uri, QStringLiteral("low/index.m3u8"));
    QCOMPARE(playlist.variants[0].url,
             QStringLiteral("http://cdn.example/v/lesson/low/index.m3u8"));
    QCOMPARE(playlist.variants[1].bandwidth, 2500000);
    QCOMPARE(playlist.variants[1].url, QStringLiteral("http://other.example/high.m3u8"));
}

void TestPlaylist::no_playlist_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty text") << QByteArray();
    QTest::newRow("missing header") << QByteArray("#EXTINF:10,\na.ts\n");
    QTest::newRow("header not first") << QByteArray("\n#EXTM3U\na.ts\n");
    QTest::newRow("html page") << QByteArray("<html><body>404</body></html>");
}

void TestPlaylist::no_playlist()
{
    QFETCH(QByteArray, text);
    QVERIFY_EXCEPTION_THROWN(parse_playlist(text, base), DownloadError);
}

void TestPlaylist::load_follows_final_address()
{
    Reply moved;
    moved.status = 302;
    moved.location = site.url("/moved/here/list.m3u8").toUtf8();
    site.set("/old/index.m3u8", moved);
    site.set_file("/moved/here/list.m3u8", "#EXTM3U\n#EXTINF:5,\na.ts\n../b.ts\n",
                  "application/vnd.apple.mpegurl");

    const QVector<Segment> segments = load_media_segments(site.url("/old/index.m3u8"));
    QCOMPARE(segments.size(), 2);
    QCOMPARE(segments[0].url, site.url("/moved/here/a.ts"));
    QCOMPARE(segments[1].url, site.url("/moved/b.ts"));
}

void TestPlaylist::load_master_takes_highest_bandwidth()
{
    site.set_file("/master.m3u8",
                  "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000\nlow.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=3000000\nhd/high.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=1000000\nmid.m3u8\n",
                  "application/vnd.apple.mpegurl");
    site.set_file("/hd/high.m3u8", "#EXTM3U\n#EXTINF:5,\nh0.ts\nh1.ts\n",
                  "application/vnd.apple.mpegurl");

    const QVector<Segment> segments = load_media_segments(site.url("/master.m3u8"));
    QCOMPARE(segments.size(), 2);
    QCOMPARE(segments[0].url, site.url("/hd/h0.ts"));
    QCOMPARE(segments[1].url, site.url("/hd/h1.ts"));
    QCOMPARE(site.hits("/low.m3u8"), 0);
    QCOMPARE(site.hits("/mid.m3u8"), 0);
}

void TestPlaylist::load_refuses_data()
{
    QTest::addColumn<QString>("path");  // empty: the address column is used as is
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("body");

    const QByteArray nested = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
    QTest::newRow("empty media playlist") << "/p.m3u8"
                                          << "" << QByteArray("#EXTM3U\n#EXT-X-ENDLIST\n");
    QTest::newRow("master without variant URI")
        << "/p.m3u8"
        << "" << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n");
    QTest::newRow("master whose variant is a master") << "/p.m3u8"
                                                      << "" << nested;
    QTest::newRow("no playlist") << "/p.m3u8"
                                 << "" << QByteArray("<html></html>");
    QTest::newRow("missing on the server") << "/absent.m3u8"
                                           << "" << QByteArray();
    QTest::newRow("file segment") << "/p.m3u8"
                                  << "" << QByteArray("#EXTM3U\nok.ts\nfile:///etc/passwd\n");
    QTest::newRow("ftp segment") << "/p.m3u8"
                                 << "" << QByteArray("#EXTM3U\nftp://x/a.ts\n");
    QTest::newRow("file address") << ""
                                  << "file:///etc/hosts" << QByteArray();
    QTest::newRow("no address") << ""
                                << "" << QByteArray();
}

void TestPlaylist::load_refuses()
{
    QFETCH(QString, path);
    QFETCH(QString, address);
    QFETCH(QByteArray, body);

    site.set_file("/p.m3u8", body, "application/vnd.apple.mpegurl");
    site.set_file("/v.m3u8", body, "application/vnd.apple.mpegurl");
    const QString url = path.isEmpty() ? address : site.url(path);
    QVERIFY_EXCEPTION_THROWN(load_media_segments(url), DownloadError);
}

QTEST_GUILESS_MAIN(TestPlaylist)
#include "tst_playlist.moc"
