// Saved "segments" whose bytes are no lesson: the check and the conversion read the saved
// file and nothing it names, and give a verdict without waiting on what it names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "base/download_error.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "fakesite/fake_site.h"
#include "media/mp4_convert.h"
#include "media/probe_along.h"
#include "media_tools.h"
#include "net/transfer.h"
#include "tree/output_file.h"
#include "tree/safe_dir.h"

namespace {

const QString fixtures = QStringLiteral(KORVANE_HLS_FIXTURES);
const QString grade = QStringLiteral("三年级");
const QString file = QStringLiteral("lesson.mp4");
const QString not_video = QStringLiteral("文件无法读取为视频");

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (24 - 8 * i));
    return b;
}

quint32 read_be32(const QByteArray &b, int at)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | quint8(b[at + i]);
    return v;
}

// An MP4 whose data references name location instead of saying "this file": the boxes from
// moov down to dref are rebuilt around the new entry.
QByteArray with_external_reference(const QByteArray &mp4, const QByteArray &location)
{
    static const QList<QByteArray> containers = {"moov", "trak", "mdia", "minf", "dinf"};
    std::function<QByteArray(const QByteArray &)> rebuild = [&](const QByteArray &boxes) {
        QByteArray out;
        for (int at = 0; at + 8 <= boxes.size();) {
            const int size = int(read_be32(boxes, at));
            if (size < 8 || at + size > boxes.size()) return out + boxes.mid(at);
            const QByteArray type = boxes.mid(at + 4, 4);
            QByteArray body = boxes.mid(at + 8, size - 8);
            if (containers.contains(type)) {
                body = rebuild(body);
            } else if (type == "dref") {
                // version and flags, one entry: "url " with flags 0 (elsewhere) and the place.
                const QByteArray url = be32(0) + location + '\0';
                body = be32(0) + be32(1) + be32(quint32(8 + url.size())) + "url " + url;
            }
            out += be32(quint32(8 + body.size())) + type + body;
            at += size;
        }
        return out;
    };
    return rebuild(mp4);
}

// The MP4 with its first track claiming samples of one byte each, all in its first chunk:
// a demuxer that believed it would build an index of that many entries.
QByteArray with_sample_count(QByteArray mp4, quint32 samples)
{
    const int sizes = mp4.indexOf("stsz");
    const int chunks = mp4.indexOf("stsc");
    if (sizes < 4 || chunks < 4) return {};
    mp4.replace(sizes + 8, 8, be32(1) + be32(samples));
    mp4.replace(chunks + 8, 4, be32(1));
    mp4.replace(chunks + 16, 4, be32(samples));
    return mp4;
}

// The largest resident size of any child process waited for so far.
qint64 largest_child_bytes()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// A loopback port that takes connections into its queue and never answers them.
class Listener {
public:
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 16) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // Connections that reached the queue since the last call.
    int reached()
    {
        int n = 0;
        for (int c; (c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
        return n;
    }
    int port = 0;

private:
    int fd = -1;
};

// Opens of one file by anyone, this process or another.
class OpenWatch {
public:
    explicit OpenWatch(const QString &path)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch = inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { ::close(fd); }
    bool watching() const { return fd >= 0 && watch >= 0; }
    int opens()
    {
        alignas(inotify_event) char buffer[4096];
        int n = 0;
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                ++n;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return n;
    }

private:
    int fd = -1;
    int watch = -1;
};

}  // namespace

class TestHostileMedia : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { set_console_sink({}); }
    void init();

    void hostile_bodies_data();
    void hostile_bodies();
    void stop_ends_a_running_check();

private:
    FakeSite site;
    Listener listener;
    QScopedPointer<QTemporaryDir> root;
    QTemporaryDir elsewhere;  // the local file the bodies name
    QString secret;
    int served = 0;
};

void TestHostileMedia::initTestCase()
{
    net::global_init();
    QVERIFY(site.start());
    QVERIFY(listener.port > 0);
    QVERIFY(elsewhere.isValid());
    // Real media: a demuxer that opened it would find something to read.
    secret = elsewhere.filePath(QStringLiteral("secret.ts"));
    QVERIFY(QFile::copy(fixtures + QStringLiteral("/clear/seg10.ts"), secret));
    set_console_sink([](const QString &) {});
}

void TestHostileMedia::init()
{
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
}

void TestHostileMedia::hostile_bodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("problem");  // how the verdict starts; empty: whole

    const QByteArray host = "http://127.0.0.1:" + QByteArray::number(listener.port);
    const QByteArray path = QFile::encodeName(secret);
    const auto mpd = [](const QByteArray &base) {
        return "<?xml version=\"1.0\"?>\n"
               "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
               "mediaPresentationDuration=\"PT5S\" minBufferTime=\"PT1S\" "
               "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period>"
               "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" "
               "bandwidth=\"1000\"><BaseURL>" +
               base + "</BaseURL><SegmentBase/></Representation></AdaptationSet></Period></MPD>\n";
    };
    QTest::newRow("DASH manifest naming a silent host") << mpd(host + "/never.mp4") << not_video;
    QTest::newRow("DASH manifest naming a local path") << mpd(path) << not_video;
    QTest::newRow("HLS playlist") << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5,\n" +
                                                host + "/a.ts\n#EXTINF:5,\n" + path +
                                                "\n#EXT-X-ENDLIST\n")
                                  << not_video;
    QTest::newRow("concat script")
        << QByteArray("ffconcat version 1.0\nfile '" + path + "'\n") << not_video;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    QTest::newRow("image") << png << not_video;
    QByteArray noise(64 * 1024, '\0');
    QRandomGenerator random(31);
    for (char &c : noise) c = char(random.bounded(256));
    QTest::newRow("random bytes") << noise << not_video;
    const QByteArray ts = read_file(fixtures + QStringLiteral("/clear/seg10.ts"));
    QVERIFY(ts.size() > 10000);
    QTest::newRow("truncated TS") << ts.left(ts.size() / 3 + 100)
                                  << QStringLiteral("视频时长 0:00，播放列表为 0:05");
    QByteArray fragments;
    for (int i = 0; i < 5; ++i)
        fragments += read_file(fixtures + QStringLiteral("/fmp4/seg%1.m4s").arg(i));
    const QByteArray init = read_file(fixtures + QStringLiteral("/fmp4/init.mp4"));
    QVERIFY(!init.isEmpty() && !fragments.isEmpty());
    QTest::newRow("fMP4, moov naming a local path")
        << with_external_reference(init, "file://" + path) + fragments << QString();
    QTest::newRow("fMP4, moov naming a silent host")
        << with_external_reference(init, host + "/never.mp4") + fragments << QString();
    const QString small = elsewhere.filePath(QStringLiteral("small.mp4"));
    QVERIFY(media_tools::ffmpeg_ok(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "2", "-c:v", "mpeg4", small}));
    const QByteArray claims = with_sample_count(read_file(small), 80 * 1000 * 1000);
    QVERIFY(!claims.isEmpty() && claims.size() < 16 * 1024);
    QTest::newRow("a small MP4 claiming 80 million samples") << claims << not_video;
}

void TestHostileMedia::hostile_bodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, problem);

    const QString base = QStringLiteral("/%1/").arg(++served);
    site.set_file(base + "index.m3u8",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5,\nseg.ts\n#EXT-X-ENDLIST\n",
                  "application/vnd.apple.mpegurl");
    site.set_file(base + "seg.ts", body, "video/mp2t");
    OpenWatch watch(secret);
    QVERIFY(watch.watching());
    listener.reached();

    DownM3u8 d(root->path());
    d.auto_mp4 = true;
    QElapsedTimer clock;
    clock.start();
    d.get_m3u8(site.url(base + "index.m3u8"), QStringLiteral("id1"), QStringLiteral("lesson"),
               grade);
    const qint64 check_ms = clock.elapsed();
    if (problem.isEmpty())
        QCOMPARE(d.last_saved.problem, problem);
    else
        QVERIFY2(d.last_saved.problem.startsWith(problem), qPrintable(d.last_saved.problem));
    // Saved as fetched: no conversion took it for a lesson.
    const QString saved = root->filePath(grade + QLatin1Char('/') + file);
    QCOMPARE(read_file(saved), body);

    // The conversion reads the saved file as the check did.
    const SafeDir folder = SafeDir::open_root(root->path()).open_folder(grade);
    try {
        const ConvertOutcome outcome = convert_to_mp4(folder, file, [](double) { return true; });
        QVERIFY(outcome != ConvertOutcome::converted);
    } catch (const DownloadError &e) {
        QVERIFY2(e.reason().contains(QStringLiteral("无法转换为 MP4")), qPrintable(e.reason()));
    }
    QCOMPARE(read_file(saved), body);
    QCOMPARE(QDir(root->filePath(grade)).entryList(QDir::Files | QDir::Hidden), QStringList{file});

    QCOMPARE(listener.reached(), 0);
    QCOMPARE(watch.opens(), 0);
    // Whatever the bytes claim, the program that read them stayed within its bounds.
    QVERIFY2(largest_child_bytes() < (qint64(512) << 20),
             qPrintable(QStringLiteral("%1 MB").arg(largest_child_bytes() >> 20)));
    // A verdict, not a wait on what the bytes name: far inside the least deadline (10 s).
    QVERIFY2(check_ms < 8000, qPrintable(QStringLiteral("%1 ms").arg(check_ms)));
}

// A check that waits for bytes that never come (the join stalled) ends at a stop.
void TestHostileMedia::stop_ends_a_running_check()
{
    QFile growing(root->filePath(QStringLiteral("growing.ts")));
    QVERIFY(growing.open(QIODevice::ReadWrite | QIODevice::NewOnly));
    const QByteArray ts = read_file(fixtures + QStringLiteral("/clear/seg10.ts"));
    QCOMPARE(growing.write(ts), qint64(ts.size()));
    QVERIFY(growing.flush());
    ProbeAlong along(growing.handle());
    along.grew_to(ts.size());
    bool stop = false;
    QElapsedTimer clock;
    QTimer::singleShot(300, [&] {
        stop = true;
        clock.start();
    });
    // Never completed: only the stop ends the wait.
    QVERIFY_EXCEPTION_THROWN(along.facts([] { QTest::qWait(5); }, stop), DownloadAborted);
    QVERIFY(clock.isValid());
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestHostileMedia)
#include "tst_hostile_media.moc"
