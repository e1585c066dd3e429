#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>

#include "aes_fixture.h"
#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "net/transfer.h"
#include "tree/names.h"
#include "tree_fixture.h"

using namespace download_fixture;

namespace {

constexpr int count = 8;
constexpr int stop_after = 3;  // segments whole when the first fetch ends

// salt makes other bytes of the same length.
QByteArray salted_bytes(int i, char salt)
{
    // Not a multiple of 16, so that AES pads; large enough for several writes.
    QByteArray b = QByteArray("segment ") + QByteArray::number(i) + '|';
    while (b.size() < 40000 + i * 7) b += char((b.size() * 31 + i * 17) & 0xff);
    for (char &c : b) c = char(c ^ salt);
    return b;
}

QByteArray clear_bytes(int i) { return salted_bytes(i, 0); }

// A lesson on the site under folder: its playlist address and what its output must hold.
struct Lesson {
    QString url;
    QByteArray output;
    QStringList segment_paths;
};

Lesson serve_lesson(FakeSite &site, const QString &folder, bool aes, char salt = 0)
{
    Lesson lesson;
    if (aes) {
        const KeyedLesson keyed(count, clear_bytes);
        for (int i = 0; i < count; ++i) {
            site.set_file(folder + QStringLiteral("/k%1").arg(i), keyed.keys[i],
                          "application/octet-stream");
            site.set_file(folder + QStringLiteral("/s%1.ts").arg(i), keyed.segments[i],
                          "video/mp2t");
        }
        site.set_file(folder + "/index.m3u8", keyed.playlist, m3u8_type);
        lesson.output = keyed.plain;
    } else {
        QStringList uris;
        for (int i = 0; i < count; ++i) {
            uris << QStringLiteral("s%1.ts").arg(i);
            site.set_file(folder + "/" + uris.last(), salted_bytes(i, salt), "video/mp2t");
            lesson.output += salted_bytes(i, salt);
        }
        site.set_file(folder + "/index.m3u8", pages::media_playlist(uris), m3u8_type);
    }
    for (int i = 0; i < count; ++i)
        lesson.segment_paths << folder + QStringLiteral("/s%1.ts").arg(i);
    lesson.url = site.url(folder + "/index.m3u8");
    return lesson;
}

// The lesson as ranges of one file, from offset shift on; salt changes every byte.
Lesson serve_ranged(FakeSite &site, const QString &folder, int shift, char salt)
{
    Lesson lesson;
    QByteArray file(shift, 'x');
    QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < count; ++i) {
        QByteArray bytes = clear_bytes(i);
        for (char &c : bytes) c = char(c ^ salt);
        playlist += "#EXTINF:2.0,\n#EXT-X-BYTERANGE:" + QByteArray::number(bytes.size()) + '@' +
                    QByteArray::number(file.size()) + "\nall.ts\n";
        file += bytes;
        lesson.output += bytes;
        lesson.segment_paths << folder + "/all.ts";
    }
    site.set_file(folder + "/all.ts", file, "video/mp2t");
    site.set_file(folder + "/index.m3u8", playlist + "#EXT-X-ENDLIST\n", m3u8_type);
    lesson.url = site.url(folder + "/index.m3u8");
    return lesson;
}

// How many of `asked` are ranges of the lesson moved 100 bytes on, and of none before.
int ranges_of_the_moved_lesson(const QList<QByteArray> &asked)
{
    QSet<qint64> before, moved;
    qint64 at = 0;
    for (int i = 0; i < count; ++i) {
        before << at;
        moved << at + 100;
        at += clear_bytes(i).size();
    }
    int found = 0;
    for (const QByteArray &range : asked) {
        if (!range.startsWith("bytes=")) continue;
        const qint64 start = range.mid(6).split('-').first().toLongLong();
        found += moved.contains(start) && !before.contains(start);
    }
    return found;
}

bool decrypts_whole(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv)
{
    QByteArray plain(cipher.size() + 16, '\0');
    int n = 0, tail = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const auto *out = reinterpret_cast<unsigned char *>(plain.data());
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char *>(key.constData()),
                                       reinterpret_cast<const unsigned char *>(iv.constData())) &&
                    EVP_DecryptUpdate(ctx, const_cast<unsigned char *>(out), &n,
                                      reinterpret_cast<const unsigned char *>(cipher.constData()),
                                      cipher.size()) &&
                    EVP_DecryptFinal_ex(ctx, const_cast<unsigned char *>(out) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// New keys at the same addresses, the segments served encrypted under them. Each new key
// is one under which the old bytes of the first kept segments still end in valid padding:
// only the key itself tells the old bytes from the new.
void serve_new_keys(FakeSite &site, const QString &folder)
{
    const KeyedLesson old(count, clear_bytes);
    for (int i = 0; i < count; ++i) {
        const QByteArray iv = QByteArray(15, '\0') + char(i);
        QByteArray key(16, char('A' + i));
        for (quint32 n = 0; i < stop_after && !decrypts_whole(old.segments[i], key, iv); ++n)
            key.replace(0, 4, reinterpret_cast<const char *>(&n), 4);
        site.set_file(folder + QStringLiteral("/k%1").arg(i), key, "application/octet-stream");
        site.set_file(folder + QStringLiteral("/s%1.ts").arg(i),
                      aes128_cbc(clear_bytes(i), key, iv), "video/mp2t");
    }
}

QString lesson_folder(const QString &root)
{
    return root + "/cache/" +
           lesson_cache_folder_name(grade_folder_name("grade"), output_file_name("lesson"));
}

// The child's part: fetch the lesson until killed.
int run_child(const QString &job)
{
    const QStringList parts = job.split('\n');
    net::global_init();
    DownM3u8 d(parts.value(1));
    try {
        d.get_m3u8(parts.value(0), "id", "lesson", "grade");
    } catch (const std::exception &) {
        return 3;
    }
    return 0;
}

}  // namespace

// A lesson cut short keeps its whole segments; fetched again, it takes them and fetches
// the rest, and ends exactly as one fetch without a break would have.
class TestResume : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        net::global_init();
        QVERIFY(site.start());
    }
    void init() { begin_case(); }
    void cleanup() { end_case(); }

    void resume_data()
    {
        QTest::addColumn<QString>("cut");  // how the first fetch ends
        QTest::addColumn<bool>("aes");
        QTest::addColumn<QString>("damage");  // what happens to the kept cache meanwhile
        QTest::newRow("stopped") << "stop" << false << "";
        QTest::newRow("stopped, AES") << "stop" << true << "";
        QTest::newRow("killed (kill -9)") << "kill" << false << "";
        QTest::newRow("killed, AES") << "kill" << true << "";
        QTest::newRow("a kept segment truncated") << "stop" << false << "truncate";
        QTest::newRow("a kept segment with wrong bytes (bad padding)")
            << "stop" << true << "bad padding";
        QTest::newRow("a kept segment's padding damaged before its last byte")
            << "stop" << true << "bad inner padding";
        QTest::newRow("the playlist changed since") << "stop" << false << "new playlist";
        QTest::newRow("new keys at the same addresses") << "stop" << true << "new keys";
        QTest::newRow("byte ranges moved within the one file") << "stop" << false << "moved ranges";
        QTest::newRow("other bytes of the same sizes at the same addresses")
            << "stop" << false << "new bytes";
        QTest::newRow("a kept list longer than the playlist explains")
            << "stop" << false << "long list";
    }

    void resume()
    {
        QFETCH(QString, cut);
        QFETCH(bool, aes);
        QFETCH(QString, damage);
        const QString folder = QStringLiteral("/r%1").arg(qHash(QString(QTest::currentDataTag())));
        site.reset_counters();
        Lesson lesson = damage == "moved ranges" ? serve_ranged(site, folder, 0, 0)
                                                 : serve_lesson(site, folder, aes);

        if (cut == "stop") {
            DownM3u8 d(root);
            d.on_segment = [&d](int done, int, qint64) {
                if (done == stop_after) d.abort();
            };
            QVERIFY_EXCEPTION_THROWN(d.get_m3u8(lesson.url, "id", "lesson", "grade"),
                                     DownloadAborted);
        } else {
            kill_child_at(lesson);
            if (QTest::currentTestFailed()) return;
        }
        QVERIFY(!QFileInfo::exists(root + "/grade/lesson.mp4"));
        QVector<int> first(count);
        for (int i = 0; i < count; ++i) first[i] = site.hits(lesson.segment_paths[i]);
        for (int i = 0; i < stop_after && damage != "moved ranges"; ++i) QCOMPARE(first[i], 1);

        const QString kept = lesson_folder(root);
        const QString damaged = kept + "/" + cache_file_name(2, "s1.ts");
        int damaged_at = -1;
        if (damage == "truncate") {
            QFile f(damaged);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(f.size() / 2));
            damaged_at = 1;
        } else if (damage == "bad padding" || damage == "bad inner padding") {
            // A changed byte in the block before the last changes the same byte of the last
            // one: its final byte, or (the padding being 9 bytes long) one before it.
            QFile f(damaged);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const qint64 at = f.size() - (damage == "bad padding" ? 17 : 18);
            QVERIFY(f.seek(at));
            char c = 0;
            QVERIFY(f.getChar(&c));
            QVERIFY(f.seek(at));
            QVERIFY(f.putChar(char(c ^ 0x80)));
            damaged_at = 1;
        } else if (damage == "new playlist") {
            // The lesson's page names another stream now.
            lesson = serve_lesson(site, "/changed" + QString::number(qHash(folder)), aes);
        } else if (damage == "new keys") {
            serve_new_keys(site, folder);
        } else if (damage == "moved ranges") {
            // Same address, same lengths, other bytes at other offsets.
            lesson = serve_ranged(site, folder, 100, 0x5a);
        } else if (damage == "new bytes") {
            lesson = serve_lesson(site, folder, false, 0x33);
        } else if (damage == "long list") {
            // Its lines stand, followed by more than this playlist's lines could ever be.
            QFile f(kept + "/" + kept_list_name);
            QVERIFY(f.open(QIODevice::Append));
            QVERIFY(f.write(QByteArray(256 * 1024, '#')) > 0);
        }
        // The last of those kept is fetched once more, to be compared.
        int last_kept = -1;
        for (const QByteArray &line : read_file(kept + "/" + kept_list_name).split('\n').mid(1))
            if (line.contains(' ')) last_kept = qMax(last_kept, line.split(' ').first().toInt());
        const bool none_kept =
            damage == "new keys" || damage == "new bytes" || damage == "long list";

        lines.clear();
        DownM3u8 again(root);
        try {
            again.get_m3u8(lesson.url, "id", "lesson", "grade");
        } catch (const DownloadError &e) {
            QFAIL(qPrintable(e.reason()));
        }

        QCOMPARE(read_file(root + "/grade/lesson.mp4"), lesson.output);
        QCOMPARE(lines, finished_lines("lesson", "id", count));
        for (int i = 0; i < count; ++i) {
            const int now = site.hits(lesson.segment_paths[i]);
            if (damage == "new playlist") {
                QCOMPARE(now, 1);
            } else if (damage == "moved ranges") {
                // One file for all: a range each, none of them kept (not even to compare).
                // Counted by the ranges asked, as a request of the stopped fetch may reach
                // the site only after it was counted.
                QCOMPARE(ranges_of_the_moved_lesson(site.ranges_asked(lesson.segment_paths[0])),
                         count);
                break;
            } else if (i == last_kept) {
                // Fetched once more to be compared; when it differs, once more for the lesson.
                QVERIFY2(now == first[i] + (damage == "new bytes" ? 2 : 1),
                         qPrintable(QStringLiteral("segment %1: %2").arg(i).arg(now)));
            } else if (none_kept && i < stop_after) {
                // Nothing old is kept: fetched again.
                QVERIFY2(now == 2, qPrintable(QStringLiteral("segment %1: %2").arg(i).arg(now)));
            } else if (i < stop_after && i != damaged_at) {
                // Whole when the fetch ended: not fetched again.
                QVERIFY2(now == 1, qPrintable(QStringLiteral("segment %1: %2").arg(i).arg(now)));
            } else {
                // Fetched once more, or taken as it came whole before the end.
                QVERIFY2(
                    now == first[i] + 1 || (first[i] > 0 && now == first[i]),
                    qPrintable(
                        QStringLiteral("segment %1: %2 then %3").arg(i).arg(first[i]).arg(now)));
            }
        }
        // Saved: the kept segments go.
        QVERIFY(!QFileInfo::exists(kept));
        QCOMPARE(entries(root + "/cache"), QStringList());
    }

    void old_kept_lessons_are_removed()
    {
        const Lesson lesson = serve_lesson(site, "/old", false);
        {
            DownM3u8 d(root);
            d.on_segment = [&d](int done, int, qint64) {
                if (done == 2) d.abort();
            };
            QVERIFY_EXCEPTION_THROWN(d.get_m3u8(lesson.url, "id", "lesson", "grade"),
                                     DownloadAborted);
        }
        const QString kept = lesson_folder(root);
        QVERIFY(QFileInfo::exists(kept + "/" + kept_list_name));
        // A file of the user's in a kept folder stays, and so does its folder.
        const QString other = root + "/cache/" + lesson_cache_folder_name("g2", "x.mp4");
        write_file(other + "/" + cache_file_name(1, "a.ts"), "old");
        write_file(other + "/notes.txt", "the user's");
        const Lesson next = serve_lesson(site, "/next", false);

        net::Limits l = net::limits();
        l.kept_cache_max_age_s = 0;
        net::set_limits(l);
        DownM3u8 d(root);
        d.get_m3u8(next.url, "id2", "other lesson", "grade");

        QVERIFY(!QFileInfo::exists(kept));
        QCOMPARE(entries(other), QStringList{"notes.txt"});
        QCOMPARE(read_file(root + "/grade/other lesson.mp4"), next.output);
    }

private:
    // Runs the fetch in a child process and kills it (SIGKILL) while segment stop_after + 1
    // hangs, every one before it whole.
    void kill_child_at(const Lesson &lesson)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORVANE_RESUME_CHILD", lesson.url + "\n" + root);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        QByteArray out;
        connect(&child, &QProcess::readyReadStandardOutput,
                [&] { out += child.readAllStandardOutput(); });
        stall_segment(lesson, stop_after);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted(10000));
        const QByteArray mark = QStringLiteral("正在下载第%1个分段").arg(stop_after + 1).toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(out.contains(mark), 20000);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        unstall_segment(lesson, stop_after);
    }

    void stall_segment(const Lesson &lesson, int i)
    {
        stalled_bytes = read_served(lesson, i);
        Reply r;
        r.body = stalled_bytes;
        r.content_type = "video/mp2t";
        r.stall_first = 1;
        r.stall_ms = 15000;
        site.set(lesson.segment_paths[i], r);
    }
    void unstall_segment(const Lesson &lesson, int i)
    {
        site.set_file(lesson.segment_paths[i], stalled_bytes, "video/mp2t");
    }
    // The bytes the site serves for segment i, as a plain client gets them.
    QByteArray read_served(const Lesson &lesson, int i)
    {
        const net::Result r = net::get_page(site.url(lesson.segment_paths[i]));
        site.reset_counters();
        return r.body;
    }

    FakeSite site;
    QByteArray stalled_bytes;
};

int main(int argc, char **argv)
{
    const QString job = qEnvironmentVariable("KORVANE_RESUME_CHILD");
    if (!job.isEmpty()) {
        QCoreApplication app(argc, argv);
        return run_child(job);
    }
    QCoreApplication app(argc, argv);
    TestResume test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resume.moc"
