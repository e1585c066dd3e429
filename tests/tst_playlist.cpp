#include <QtTest>

#include "base/download_error.h"
#include "fakesite/fake_site.h"
#include "hls/playlist.h"
#include "net/transfer.h"

class TestPlaylist : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void media_segments_data();
    void media_segments();
    void master_variants();
    void media_tags_data();
    void media_tags();
    void bad_media_tags_data();
    void bad_media_tags();
    void no_playlist_data();
    void no_playlist();

    void load_follows_final_address();
    void load_master_takes_highest_bandwidth();
    void load_refuses_data();
    void load_refuses();
    void load_refuses_with_reason_data();
    void load_refuses_with_reason();
    void load_accepts_data();
    void load_accepts();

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
        got_urls << s.url();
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

namespace {

// One segment as "sequence offset@length method iv key map offset@length".
QString describe(const Segment &s)
{
    const SegmentKey key = s.key();
    const InitSection map = s.map();
    return QStringLiteral("%1 %2@%3 %4 %5 %6 %7 %8@%9")
        .arg(s.sequence)
        .arg(s.range.offset)
        .arg(s.range.length)
        .arg(key.method.isEmpty() ? QStringLiteral("-") : key.method)
        .arg(key.iv.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(key.iv.toHex()))
        .arg(key.uri.isEmpty() ? QStringLiteral("-") : key.url)
        .arg(map.present() ? map.url : QStringLiteral("-"))
        .arg(map.range.offset)
        .arg(map.range.length);
}

}  // namespace

void TestPlaylist::media_tags_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("segments");

    const QString k = QStringLiteral("http://cdn.example/v/lesson/");
    const QString zeros = QStringLiteral("0").repeated(28);
    QTest::newRow("keys: sequence IVs from the base, a tag IV, a key change, NONE")
        << QByteArray(
               "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:254\n"
               "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\"\na.ts\nb.ts\n"
               "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k2.key\",IV=0X1A2b\nc.ts\n"
               "#EXT-X-KEY:METHOD=NONE\nd.ts\n#EXT-X-ENDLIST\n")
        << true << QString()
        << QStringList{"254 0@-1 AES-128 " + zeros + "00fe " + k + "k1.key - 0@-1",
                       "255 0@-1 AES-128 " + zeros + "00ff " + k + "k1.key - 0@-1",
                       "256 0@-1 AES-128 " + zeros + "1a2b http://cdn.example/keys/k2.key - 0@-1",
                       "257 0@-1 NONE - - - 0@-1"};
    QTest::newRow("sequence beyond 32 bits, key format and IV attributes in any order")
        << QByteArray(
               "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:4294967296\n"
               "#EXT-X-KEY:KEYFORMAT=\"identity\",URI=\"k,1.key\",METHOD=AES-128\na.ts\n")
        << false << QString()
        << QStringList{"4294967296 0@-1 AES-128 " + QStringLiteral("0").repeated(22) +
                       "0100000000 " + k + "k,1.key - 0@-1"};
    QTest::newRow("maps with and without a range, a map change")
        << QByteArray(
               "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n"
               "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@16\"\na.m4s\nb.m4s\n"
               "#EXT-X-MAP:URI=\"init2.mp4\"\nc.m4s\n#EXT-X-ENDLIST\n")
        << true << "VOD"
        << QStringList{"0 0@-1 - - - " + k + "init.mp4 16@720",
                       "1 0@-1 - - - " + k + "init.mp4 16@720",
                       "2 0@-1 - - - " + k + "init2.mp4 0@-1"};
    QTest::newRow("byte ranges: with offset, continued per resource")
        << QByteArray(
               "#EXTM3U\n#EXT-X-BYTERANGE:100@50\nall.ts\n#EXT-X-BYTERANGE:200\nall.ts\n"
               "#EXT-X-BYTERANGE:10@0\nother.ts\n#EXT-X-BYTERANGE:5\nall.ts\n"
               "#EXT-X-BYTERANGE:7\nother.ts\nwhole.ts\n")
        << false << QString()
        << QStringList{"0 50@100 - - - - 0@-1", "1 150@200 - - - - 0@-1", "2 0@10 - - - - 0@-1",
                       "3 350@5 - - - - 0@-1",  "4 10@7 - - - - 0@-1",    "5 0@-1 - - - - 0@-1"};
    QTest::newRow("event without end") << QByteArray("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\na.ts\n")
                                       << false << "EVENT" << QStringList{"0 0@-1 - - - - 0@-1"};
    QTest::newRow("event with end")
        << QByteArray("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\r\na.ts\r\n#EXT-X-ENDLIST\r\n") << true
        << "EVENT" << QStringList{"0 0@-1 - - - - 0@-1"};
}

void TestPlaylist::media_tags()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ended);
    QFETCH(QString, type);
    QFETCH(QStringList, segments);

    const Playlist playlist = parse_playlist(text, base);
    QCOMPARE(playlist.ended, ended);
    QCOMPARE(playlist.playlist_type, type);
    QStringList got;
    for (const Segment &s : playlist.segments) got << describe(s);
    QCOMPARE(got, segments);
}

void TestPlaylist::bad_media_tags_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("range continued with nothing before")
        << QByteArray("#EXTM3U\n#EXT-X-BYTERANGE:100@0\na.ts\n#EXT-X-BYTERANGE:100\nb.ts\n");
    QTest::newRow("empty range") << QByteArray("#EXTM3U\n#EXT-X-BYTERANGE:0@0\na.ts\n");
    QTest::newRow("range past the largest offset")
        << QByteArray("#EXTM3U\n#EXT-X-BYTERANGE:2@9223372036854775807\na.ts\n");
    QTest::newRow("IV not hex") << QByteArray(
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\na.ts\n");
    QTest::newRow("IV longer than 128 bits") << QByteArray(
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x"
        "112233445566778899aabbccddeeff0011\na.ts\n");
    QTest::newRow("key without method") << QByteArray("#EXTM3U\n#EXT-X-KEY:URI=\"k\"\na.ts\n");
    QTest::newRow("map without URI") << QByteArray("#EXTM3U\n#EXT-X-MAP:BYTERANGE=\"1@0\"\na.ts\n");
    QTest::newRow("sequence not a number")
        << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:x\na.ts\n");
}

void TestPlaylist::bad_media_tags()
{
    QFETCH(QByteArray, text);
    QVERIFY_EXCEPTION_THROWN(parse_playlist(text, base), DownloadError);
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
    QCOMPARE(segments[0].url(), site.url("/moved/here/a.ts"));
    QCOMPARE(segments[1].url(), site.url("/moved/b.ts"));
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
    QCOMPARE(segments[0].url(), site.url("/hd/h0.ts"));
    QCOMPARE(segments[1].url(), site.url("/hd/h1.ts"));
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
    // Tags and plain names checked once must not hide a later one that differs.
    QTest::newRow("scheme after plain names") << "/p.m3u8"
                                              << "" << QByteArray("#EXTM3U\na.ts\nb.ts\nx:y\n");
    QTest::newRow("file init section after another")
        << "/p.m3u8"
        << ""
        << QByteArray(
               "#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\"\na.ts\nb.ts\n"
               "#EXT-X-MAP:URI=\"file:///etc/i\"\nc.ts\n");
    QTest::newRow("file key after another")
        << "/p.m3u8"
        << ""
        << QByteArray(
               "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\na.ts\nb.ts\n"
               "#EXT-X-KEY:METHOD=AES-128,URI=\"file:///k\"\nc.ts\n");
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

void TestPlaylist::load_refuses_with_reason_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");

    const QByteArray audio_group =
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"zh\",DEFAULT=YES,URI=\"audio.m3u8\"\n";
    QTest::newRow("live event") << QByteArray("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\na.ts\n")
                                << QStringLiteral("直播或未结束的课程无法下载");
    QTest::newRow("sample AES")
        << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\na.ts\n#EXT-X-ENDLIST\n")
        << QStringLiteral("不支持这种加密方式：SAMPLE-AES");
    QTest::newRow("sample AES CTR after a clear segment")
        << QByteArray("#EXTM3U\na.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"\nb.ts\n")
        << QStringLiteral("不支持这种加密方式：SAMPLE-AES-CTR");
    QTest::newRow("AES-128 with a DRM key format")
        << QByteArray(
               "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"skd://x\","
               "KEYFORMAT=\"com.apple.streamingkeydelivery\"\na.ts\n")
        << QStringLiteral("不支持这种加密方式：AES-128（com.apple.streamingkeydelivery）");
    QTest::newRow("key on a file address")
        << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/k\"\na.ts\n")
        << QStringLiteral("file:///etc/k");
    QTest::newRow("key without URI")
        << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\na.ts\n") << QStringLiteral("密钥");
    QTest::newRow("every variant's audio apart")
        << QByteArray("#EXTM3U\n" + audio_group +
                      "#EXT-X-STREAM-INF:BANDWIDTH=900,AUDIO=\"aud\"\nvr.m3u8\n")
        << QStringLiteral("单独的音轨");
    // Durations no lesson has: their sum would overflow or go negative.
    for (const char *seconds : {"3e38", "-5", "86401", "inf", "nan"})
        QTest::addRow("segment of %s s", seconds)
            << QByteArray("#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:") + seconds +
                   ",\nb.ts\n#EXT-X-ENDLIST\n"
            << QStringLiteral("分段时长不合理：#EXTINF:%1,").arg(QLatin1String(seconds));
}

void TestPlaylist::load_refuses_with_reason()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);

    site.set_file("/r.m3u8", body, "application/vnd.apple.mpegurl");
    site.set_file("/vr.m3u8", "#EXTM3U\nv.ts\n", "application/vnd.apple.mpegurl");
    try {
        load_media_segments(site.url("/r.m3u8"));
        QFAIL("the stream was accepted");
    } catch (const DownloadError &e) {
        QVERIFY2(e.reason().contains(reason), qPrintable(e.reason()));
    }
    QCOMPARE(site.hits("/vr.m3u8"), 0);
}

void TestPlaylist::load_accepts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("first_segment");

    const QByteArray separate =
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"apart\",NAME=\"zh\",URI=\"audio.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=9000,AUDIO=\"apart\"\nhigh.m3u8\n";
    QTest::newRow("without end, no type") << QByteArray("#EXTM3U\na.ts\n") << "/a.ts";
    QTest::newRow("finished event")
        << QByteArray("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\na.ts\n#EXT-X-ENDLIST\n") << "/a.ts";
    QTest::newRow("AES-128 with identity key format")
        << QByteArray(
               "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"identity\"\n"
               "a.ts\n")
        << "/a.ts";
    QTest::newRow("master: a lower variant without an audio group wins")
        << QByteArray("#EXTM3U\n" + separate + "#EXT-X-STREAM-INF:BANDWIDTH=100\nmuxed.m3u8\n")
        << "/muxed.ts";
    QTest::newRow("master: a group whose rendition has no URI is inside")
        << QByteArray("#EXTM3U\n" + separate +
                      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"in\",NAME=\"zh\",DEFAULT=YES\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=200,AUDIO=\"in\"\ninside.m3u8\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=100\nmuxed.m3u8\n")
        << "/inside.ts";
    QTest::newRow("segment of a whole day")
        << QByteArray("#EXTM3U\n#EXTINF:86400,\na.ts\n#EXTINF:0,\nb.ts\n") << "/a.ts";
}

void TestPlaylist::load_accepts()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, first_segment);

    site.set_file("/ok.m3u8", body, "application/vnd.apple.mpegurl");
    for (const char *name : {"high", "muxed", "inside"})
        site.set_file(QStringLiteral("/%1.m3u8").arg(name),
                      QStringLiteral("#EXTM3U\n%1.ts\n").arg(name).toUtf8(),
                      "application/vnd.apple.mpegurl");
    const QVector<Segment> segments = load_media_segments(site.url("/ok.m3u8"));
    QVERIFY(!segments.isEmpty());
    QCOMPARE(segments.first().url(), site.url(first_segment));
}

QTEST_GUILESS_MAIN(TestPlaylist)
#include "tst_playlist.moc"
