/*
 * Feeds hostile texts to the downloader as lesson names, grade names and segment URIs, then looks
 * at the disk to see where files ended up. A fake site serves one lesson to all tests, while each
 * data row gets a new temporary folder, an empty console log and zeroed hit counters. Two tests
 * call DownM3u8 directly; the third goes through the main window, from choosing a week to pressing
 * the download button. Each ends by comparing the joined video with the bytes served and checking
 * that nothing appeared beside the download root.
 */
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_korvane.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "tree/names.h"
#include "tree_fixture.h"

using namespace tree_fixture;

namespace {

// Each of these characters takes three bytes in UTF-8, so the title is 3000 bytes long, far over
// the 255 that an output name may have.
const QString long_title = QString(1000, QChar(0x8BFE));  // "课" a thousand times

// The one folder beside "cache" and "ydown.txt" in the root, or "" when not exactly one.
QString only_grade_folder(const QString &root)
{
    QStringList others = entries(root);
    others.removeAll(QStringLiteral("cache"));
    others.removeAll(QStringLiteral("ydown.txt"));
    // With "cache", "ydown.txt" and "G" in the root this gives "G"; a second folder, or a stray
    // file in its place, gives "". The size is tested first, so others[0] is not read from an
    // empty list.
    return others.size() == 1 && QFileInfo(root + "/" + others[0]).isDir() ? others[0] : QString();
}

}  // namespace

class TestHostileNames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(site.start());
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
        lesson = serve_lesson(site, "L1", 3);
    }

    void init()
    {
        // Runs before every data row; replacing the pointer also deletes the previous row's
        // folder, so no row sees another's files or record.
        parent.reset(new QTemporaryDir);
        QVERIFY(parent->isValid());
        // The root lies one level below the temporary folder, so a name that climbs one step out
        // lands in parent, where the tests look for it.
        root = parent->path() + QStringLiteral("/downloads");
        lines.clear();
        set_console_sink([this](const QString &l) { lines << l; });
        // The site and its files are shared by all rows, so without this the exact hit counts
        // would include earlier requests.
        site.reset_counters();
    }

    void cleanup() { set_console_sink({}); }

    void names_stay_in_their_folder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("slashes") << "a/b/../../c";
        QTest::newRow("backslashes") << "..\\..\\evil";
        QTest::newRow("parent folder") << "..";
        QTest::newRow("current folder") << ".";
        QTest::newRow("absolute path") << "/etc/cron.d/korvane";
        QTest::newRow("control characters") << "tab\there\x01\x1f\x7f\nsecond line";
        QTest::newRow("reserved device name") << "CON";
        QTest::newRow("reserved name with extension") << "nul.txt";
        QTest::newRow("reserved characters") << "<>:\"|?*";
        QTest::newRow("trailing dots and spaces") << "name. . ";
        QTest::newRow("1000-character title") << long_title;
        QTest::newRow("empty") << "";
        // Names the root already uses for its own entries.
        QTest::newRow("the cache folder's name") << "cache";
        // For this row and the "cache" one, the grade folder must get a different name:
        // only_grade_folder drops both names and would return "".
        QTest::newRow("the record's name") << "ydown.txt";
        QTest::newRow("the cache folder's name in capitals") << "CACHE";
    }

    // The same hostile text as lesson file name and grade name, through get_m3u8.
    void names_stay_in_their_folder()
    {
        QFETCH(QString, name);
        DownM3u8 d(root);
        d.get_m3u8(site.url(lesson.playlist), "L1", name, name);

        // The folder is found by elimination, so the test does not fix how a hostile name is
        // rewritten, only that one folder results.
        const QString folder = only_grade_folder(root);
        QVERIFY(!folder.isEmpty());
        QCOMPARE(misplaced(root, {"", "cache", folder}), QStringList());
        const QStringList outputs = entries(root + "/" + folder);
        QCOMPARE(outputs.size(), 1);
        QVERIFY(outputs[0].endsWith(".mp4"));
        // Bytes are counted, not characters: beside ".mp4", at most 83 of the long title's
        // three-byte characters fit.
        QVERIFY(outputs[0].toUtf8().size() <= 255);
        QCOMPARE(read_file(root + "/" + folder + "/" + outputs[0]), lesson.joined);
        // The console and the record carry the text as the site gave it, controls shown.
        QCOMPARE(read_file(root + "/ydown.txt"), (shown_text(name) + "L1\n").toUtf8());
        QVERIFY(lines.contains("开始下载:\n" + shown_text(name)));
        QVERIFY(lines.contains("开始写入下载记录：\n" + shown_text(name) + "L1"));
        QCOMPARE(entries(parent->path()), QStringList({"downloads"}));
    }

    // Segment URIs that climb out, jump to the site root or carry folders: every cache
    // file lies directly in the cache folder while the lesson runs, and every
    // segment comes from the address its URI resolves to.
    void segment_uris_stay_in_the_cache()
    {
        // Against this base "../up.ts" drops "er/", while six parent steps run out of folders
        // after three and stop at the site root.
        const QString base = "/hls/deep/er/";
        const QVector<QPair<QString, QString>> uris = {
            // URI, path it resolves to
            {"../up.ts", "/hls/deep/up.ts"},
            {"../../../../../../outside.ts", "/outside.ts"},
            {"/abs/root.ts", "/abs/root.ts"},
            {"sub/dir/nested.ts", base + "sub/dir/nested.ts"},
            {site.url("/full/absolute.ts"), "/full/absolute.ts"},
            {"seg.ts?name=../../q.ts", base + "seg.ts"},
            {"CON", base + "CON"},
            {"..", "/hls/deep/"},
            {"../up.ts", "/hls/deep/up.ts"},  // the same URI twice: fetched twice
        };
        QStringList written;
        QByteArray joined;
        for (int i = 0; i < uris.size(); ++i) {
            // The body names its own path, so the joined file shows both the source and the order
            // of the segments. Both "../up.ts" entries produce the same body, so setting that file
            // twice does no harm.
            const QByteArray body = "segment at " + uris[i].second.toUtf8() + "|";
            site.set_file(uris[i].second, body, "video/mp2t");
            joined += body;
            written << uris[i].first;
        }
        site.set_file(base + "index.m3u8", pages::media_playlist(written),
                      "application/vnd.apple.mpegurl");

        DownM3u8 d(root);
        QStringList stray;
        int cached_most = 0;
        d.on_segment = [&](int, int, qint64) {
            stray += misplaced(root, {"", "cache", "G"});
            int cached = 0;
            // Here lesson is the name of a folder in the cache and hides the member of the same
            // name.
            for (const QString &lesson : entries(root + "/cache")) {
                QStringList files = entries(root + "/cache/" + lesson);
                // The kept list lies beside the segments but is not one; counting it would spoil
                // the comparison with uris.size().
                files.removeAll(kept_list_name);
                cached += files.size();
            }
            cached_most = qMax(cached_most, cached);
        };
        d.get_m3u8(site.url(base + "index.m3u8"), "S1", "lesson", "G");

        QCOMPARE(stray, QStringList());
        // Nine URIs must give a peak of nine files. Had the repeated "../up.ts" shared one file,
        // the peak would be at most eight.
        QCOMPARE(cached_most, uris.size());  // one cache file per segment, none shared
        QCOMPARE(read_file(root + "/G/lesson.mp4"), joined);
        QCOMPARE(site.hits("/hls/deep/up.ts"), 2);
        for (const auto &uri : uris) QVERIFY2(site.hits(uri.second) > 0, qPrintable(uri.second));
        // Checked again because the callback looks only while segments arrive, not after the
        // lesson has been joined.
        QCOMPARE(misplaced(root, {"", "cache", "G"}), QStringList());
        QCOMPARE(entries(parent->path()), QStringList({"downloads"}));
    }

    // Through the window: the week text comes from the grade page, the rest from fields.
    void batch_names_from_fields_data()
    {
        QTest::addColumn<QString>("grade");
        QTest::addColumn<QString>("week");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("title");
        QTest::newRow("separators and parent references") << "../../年级"
                                                          << "..\\..\\第一周/"
                                                          << "/etc"
                                                          << "../../../x";
        QTest::newRow("reserved names and characters") << "CON"
                                                       << "第一周<>:\"|?*"
                                                       << "nul.txt"
                                                       << "AUX";
        QTest::newRow("control characters and a 1000-character title") << "\t\x01"
                                                                       << "\n 第一周 \n"
                                                                       << "\x7f" << long_title;
        // A name put together with chained arg() calls would have its own "%1" replaced by a later
        // value; the exact comparisons below would show that.
        QTest::newRow("placeholders and markup") << "%1%2"
                                                 << "第%3周"
                                                 << "<b>数学</b>"
                                                 << "&amp; %L1 <img src=x>";
    }

    void batch_names_from_fields()
    {
        QFETCH(QString, grade);
        QFETCH(QString, week);
        QFETCH(QString, subject);
        QFETCH(QString, title);
        // Declared before the window, which is given its address, so it is destroyed after the
        // window.
        ScriptedDialogs dialogs;
        MainKorvane w;
        w.set_dialogs(&dialogs);
        w.download_path = root;
        // Week 1 of grade 3 is the grade page itself.
        site.set_page(
            "/tbkt/tbktxx31/index.html",
            pages::week_page({pages::subject("shuxue1", {{title, lesson.page_path}})}, {week}));
        w.radio_3->click();
        w.combox_date->setCurrentIndex(1);
        // The week must arrive exactly as the page gave it, including the line breaks and spaces
        // around it in the third row.
        QCOMPARE(w.week_name, week);
        w.grade_name = grade;
        w.subject_name = subject;
        w.down_subject(title, lesson.page_path);
        // The checks follow without waiting, so they rely on the batch being finished when click()
        // returns.
        w.btn_down->click();

        QVERIFY(dialogs.shown.isEmpty());
        const QString file_name = grade + "-" + week + "-" + subject + "-" + title;
        const QString folder = only_grade_folder(root);
        QVERIFY(!folder.isEmpty());
        QCOMPARE(misplaced(root, {"", "cache", folder}), QStringList());
        const QStringList outputs = entries(root + "/" + folder);
        QCOMPARE(outputs.size(), 1);
        QCOMPARE(read_file(root + "/" + folder + "/" + outputs[0]), lesson.joined);
        QCOMPARE(read_file(root + "/ydown.txt"), (shown_text(file_name) + "L1\n").toUtf8());
        QVERIFY(lines.contains("开始下载:\n" + shown_text(file_name)));
        QCOMPARE(entries(parent->path()), QStringList({"downloads"}));
    }

private:
    FakeSite site;
    ServedLesson lesson;
    std::unique_ptr<QTemporaryDir> parent;
    QString root;
    QStringList lines;
};

// With Qt Widgets this creates a QApplication, which the window needs; the guiless variant would
// not do.
QTEST_MAIN(TestHostileNames)
#include "tst_hostile_names.moc"
