#include <fcntl.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/file.h>
#include <sys/stat.h>
#endif

#include <QElapsedTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/main_korvane.h"
#include "base/download_error.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "gzip_fixture.h"
#include "link_fixture.h"
#include "net/limits.h"
#include "own_time.h"
#include "tree/names.h"
#include "tree/output_file.h"
#include "tree/safe_dir.h"
#include "tree_fixture.h"

using namespace tree_fixture;

namespace {

const QString grade = QStringLiteral("三年级");
const QString failure_box = QStringLiteral("抱歉没找到下载链接。");
const QByteArray users_bytes = "the user's own notes\n";

QString file_name(const QString &lesson)
{
    return grade + QStringLiteral("-第一周-数学-") + lesson;
}

#ifndef _WIN32
bool running_as_root() { return geteuid() == 0; }
#endif

bool link(const QString &target, const QString &where)
{
    QDir().mkpath(QFileInfo(where).path());
    const bool folder = QFileInfo(target).isDir();
    return link_fixture::make_link(
        folder ? link_fixture::LinkKind::to_folder : link_fixture::LinkKind::to_file, target,
        where);
}

}  // namespace

// A row that plants a link is skipped where no link can be made (Wine makes none).
#define PLANT_LINK(target, where)                                                \
    do {                                                                         \
        if (!link_fixture::links_can_be_made()) QSKIP("no symbolic links here"); \
        QVERIFY(link(target, where));                                            \
    } while (0)

namespace {

// What a batch is expected to leave.
enum class Ends { downloaded, lesson_fails, batch_refused };

}  // namespace

Q_DECLARE_METATYPE(Ends)

class TestDownloadTree : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(site.start());
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
    }

    void init()
    {
        parent.reset(new QTemporaryDir);
        QVERIFY(parent->isValid());
        root = parent->path() + QStringLiteral("/downloads");
        outside = parent->path() + QStringLiteral("/elsewhere");
        // Files outside the download folder that a link in the tree can point at.
        QVERIFY(write_file(outside + "/photo.jpg", "a photo"));
        QVERIFY(write_file(outside + "/ydown.txt", "someone else's list\n"));
        QVERIFY(write_file(outside + "/album/inner.txt", "inside a subfolder"));
        QVERIFY(QDir().mkpath(root));
        lines.clear();
        set_console_sink([this](const QString &l) { lines << l; });
        site.reset_counters();
        dialogs = ScriptedDialogs();
        w = std::make_unique<MainKorvane>();
        w->set_dialogs(&dialogs);
        w->download_path = root;
        w->grade_name = grade;
        w->week_name = QStringLiteral("第一周");
        w->subject_name = QStringLiteral("数学");
    }

    void cleanup()
    {
        QFile::setPermissions(root + "/" + grade,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(root + "/ydown.txt", QFile::ReadOwner | QFile::WriteOwner);
        w.reset();
        set_console_sink({});
    }

    void hazards_data()
    {
        QTest::addColumn<QString>("hazard");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<Ends>("ends");
        // Output names that must be kept exactly as the lesson file name gives them.
        QTest::addColumn<QStringList>("exact");
        // The hazard is planted once the lesson's first segment is asked for, not before.
        QTest::addColumn<bool>("while_fetching");

        const QString shared(60, QChar(0x8BFE));  // 180 bytes the two titles share
        QTest::newRow("cache folder holding a user's file")
            << "user file in cache" << QStringList{"微课-一"} << Ends::downloaded
            << QStringList{file_name("微课-一") + ".mp4"} << false;
        QTest::newRow("cache a link to a folder with files and a subfolder")
            << "cache link" << QStringList{"微课-一"} << Ends::batch_refused << QStringList()
            << false;
        QTest::newRow("record a link to a file outside")
            << "record link" << QStringList{"微课-一"} << Ends::batch_refused << QStringList()
            << false;
        QTest::newRow("grade folder a link") << "grade link" << QStringList{"微课-一"}
                                             << Ends::lesson_fails << QStringList() << false;
        QTest::newRow("link planted under the first cache name")
            << "planted cache link" << QStringList{"微课-一"} << Ends::lesson_fails << QStringList()
            << false;
        QTest::newRow("link planted under the output name")
            << "output link" << QStringList{"微课-一"} << Ends::lesson_fails << QStringList()
            << false;
        QTest::newRow("link planted under the output name while the lesson is fetched")
            << "output link" << QStringList{"微课-一"} << Ends::lesson_fails << QStringList()
            << true;
        QTest::newRow("log a link to a file outside")
            << "log link" << QStringList{"微课-一"} << Ends::lesson_fails << QStringList() << false;
        QTest::newRow("names that collide once shortened")
            << "" << QStringList{shared + "甲" + shared, shared + "乙" + shared} << Ends::downloaded
            << QStringList() << false;
        QTest::newRow("a:b and a_b") << "" << QStringList{"a:b", "a_b"} << Ends::downloaded
                                     << QStringList{file_name("a_b") + ".mp4"} << false;
        QTest::newRow("... and .")
            << "" << QStringList{"...", "."} << Ends::downloaded << QStringList() << false;
        // A title made to look like what "a:b" becomes once altered.
        const QString altered = QString::fromLatin1(
            QCryptographicHash::hash(file_name("a:b").toUtf8(), QCryptographicHash::Sha256)
                .left(8)
                .toHex());
        QTest::newRow("title shaped like another's altered name")
            << "" << QStringList{"a:b", "a_b~" + altered} << Ends::downloaded << QStringList()
            << false;
        QTest::newRow("grade path a plain file") << "grade file" << QStringList{"微课-一"}
                                                 << Ends::lesson_fails << QStringList() << false;
        QTest::newRow("read-only grade folder") << "read-only grade" << QStringList{"微课-一"}
                                                << Ends::lesson_fails << QStringList() << false;
        QTest::newRow("read-only record") << "read-only record" << QStringList{"微课-一"}
                                          << Ends::lesson_fails << QStringList() << false;
        QTest::newRow("escape, direction override and zero-width space in a title")
            << "" << QStringList{QStringLiteral("\x1b[31m红\u202Etxt.exe\u200B")}
            << Ends::downloaded << QStringList() << false;
    }

    // Every row: files outside the tree and the user's files byte for byte, every output
    // file and the record exactly, and no segment request when the lesson cannot land.
    void hazards()
    {
        QFETCH(QString, hazard);
        QFETCH(QStringList, titles);
        QFETCH(Ends, ends);
        QFETCH(QStringList, exact);
        QFETCH(bool, while_fetching);

        const QString cache = root + "/cache";
        const QString folder = root + "/" + grade;
        QStringList program_files;  // what the program may remove: its own leftovers
        if (hazard == "user file in cache") {
            QVERIFY(write_file(cache + "/notes.txt", users_bytes));
            QVERIFY(write_file(cache + "/2024_trip.jpg", "holiday"));
            QVERIFY(write_file(cache + "/sub/kept.txt", "in a subfolder of the cache"));
            QVERIFY(write_file(cache + "/korvane-7_seg6.ts", "left by a killed run"));
            program_files << "cache/korvane-7_seg6.ts";
        } else if (hazard == "cache link") {
            PLANT_LINK(outside, cache);
        } else if (hazard == "record link") {
            PLANT_LINK(outside + "/ydown.txt", root + "/ydown.txt");
        } else if (hazard == "grade link") {
            PLANT_LINK(outside, folder);
        } else if (hazard == "planted cache link") {
            const QString lesson_cache =
                cache + "/" +
                lesson_cache_folder_name(grade_folder_name(grade),
                                         output_file_name(file_name(titles[0])));
            QVERIFY(QDir().mkpath(lesson_cache));
            PLANT_LINK(outside + "/photo.jpg", lesson_cache + "/korvane-1_seg0.ts");
        } else if (hazard == "output link" && !while_fetching) {
            PLANT_LINK(outside + "/photo.jpg", folder + "/" + file_name(titles[0]) + ".mp4");
        } else if (hazard == "log link") {
            PLANT_LINK(outside + "/ydown.txt", folder + "/log.txt");
        } else if (hazard == "grade file") {
            QVERIFY(write_file(folder, users_bytes));
        } else if (hazard.startsWith("read-only")) {
#ifdef _WIN32
            QSKIP("who may write here is a folder's access list, not its mode bits");
#else
            if (running_as_root())
                QSKIP("permissions do not stop root; the grade file row covers this case");
            QVERIFY(write_file(folder + "/older.mp4", "an older lesson"));
            QVERIFY(write_file(root + "/ydown.txt", "old-line\n"));
            QVERIFY(QFile::setPermissions(hazard.endsWith("grade") ? folder : root + "/ydown.txt",
                                          QFile::ReadOwner | QFile::ExeOwner));
#endif
        }
        if (while_fetching && !link_fixture::links_can_be_made()) QSKIP("no symbolic links here");
        const QMap<QString, QByteArray> outside_before = snapshot(outside);
        QMap<QString, QByteArray> users = snapshot(root);
        for (const QString &own : program_files) users.remove(own);
        const QByteArray record_before = users.take("ydown.txt");

        QVector<ServedLesson> lessons;
        QStringList segments;
        for (int i = 0; i < titles.size(); ++i) {
            lessons << serve_lesson(site, QStringLiteral("T%1").arg(i), 2);
            segments += lessons.last().segments;
            w->down_subject(titles[i], lessons.last().page_path);
        }
        const QString output = folder + "/" + file_name(titles[0]) + ".mp4";
        bool planted = false;
        QTimer planter;
        if (while_fetching) {
            // The last segment comes late: the link is there well before the lesson ends.
            Reply late;
            late.body = lessons[0].joined.mid(lessons[0].joined.size() / 2);
            late.content_type = "video/mp2t";
            late.delay_ms = 400;
            site.set(lessons[0].segments[1], late);
            QObject::connect(&planter, &QTimer::timeout, [&] {
                if (planted || site.hits(lessons[0].segments[0]) == 0) return;
                planted = link(outside + "/photo.jpg", output);
            });
            planter.start(2);
        }
        w->btn_down->click();
        planter.stop();
        if (while_fetching) {
            QVERIFY(planted);
            QVERIFY2(QFileInfo(output).isSymLink(), "the link planted meanwhile was replaced");
            expected_after_planting(users, output);
        }

        int fetched = 0;
        for (const QString &s : segments) fetched += site.hits(s);
        QByteArray record = record_before;
        QMap<QString, QByteArray> expected = users;
        QSet<QByteArray> outputs;
        if (ends == Ends::batch_refused) {
            QCOMPARE(dialogs.shown.size(), 1);
            QCOMPARE(dialogs.shown[0].title, QStringLiteral("提示"));
            QVERIFY(dialogs.shown[0].text.contains("符号链接"));
            QCOMPARE(site.hits(lessons[0].page_path), 0);
        } else if (ends == Ends::lesson_fails) {
            QCOMPARE(dialogs.texts("information"), QStringList{failure_box});
            // Refused before its first segment, unless the hazard came after that.
            if (while_fetching)
                QCOMPARE(fetched, segments.size());
            else
                QCOMPARE(fetched, 0);
        } else {
            QCOMPARE(dialogs.shown.size(), 0);
            for (int i = 0; i < titles.size(); ++i) {
                record += (shown(file_name(titles[i])) + lessons[i].id + "\n").toUtf8();
                outputs << lessons[i].joined;
                QVERIFY(lines.contains("开始下载:\n" + shown(file_name(titles[i]))));
            }
            for (const QString &line : lines)
                for (const QChar c : line) QVERIFY(c.isPrint() || c == QLatin1Char('\n'));
        }
        QCOMPARE(snapshot(outside), outside_before);
        // The record, the output files, and nothing else but the user's files.
        QMap<QString, QByteArray> after = snapshot(root);
        QCOMPARE(after.take("ydown.txt"), record);
        QSet<QByteArray> written;
        for (auto it = after.begin(); it != after.end();) {
            if (!expected.contains(it.key()) && it.key().startsWith(grade + "/")) {
                written << it.value();
                const QString name = it.key().mid(grade.size() + 1);
                QVERIFY2(name.endsWith(".mp4") && name.toUtf8().size() <= 255, qPrintable(name));
                for (const QChar c : name) QVERIFY(c.isPrint() && c != QChar(0xFFFD));
                it = after.erase(it);
            } else {
                ++it;
            }
        }
        // A lesson that stopped short keeps its own cache folder of the program's files.
        for (auto it = after.begin(); it != after.end();) {
            const QStringList parts = it.key().split('/');
            const bool kept = parts.size() == 3 && parts[0] == "cache" &&
                              !QFileInfo(root + "/" + it.key()).isSymLink() &&
                              is_lesson_cache_folder_name(parts[1]) &&
                              (is_cache_file_name(parts[2]) || parts[2] == kept_list_name);
            it = kept ? after.erase(it) : std::next(it);
        }
        QCOMPARE(after, expected);
        QCOMPARE(written, outputs);
        QCOMPARE(written.size(), ends == Ends::downloaded ? titles.size() : 0);
        for (const QString &name : exact)
            QVERIFY2(QFile::exists(folder + "/" + name), qPrintable(name));
        QCOMPARE(entries(parent->path()), QStringList({"downloads", "elsewhere"}));
    }

    // Whatever a local user plants at a name the lesson writes, before the lesson or while
    // its first segment is retried: nothing outside the tree changes, no wait blocks the
    // window, and the lesson either completes or fails with the reason for what it met.
    void planted_at_each_name_data()
    {
        QTest::addColumn<QString>("thing");   // "link" or "fifo"
        QTest::addColumn<QString>("name");    // which of the lesson's names
        QTest::addColumn<bool>("during");     // planted between the first segment's attempts
        QTest::addColumn<bool>("gzip");       // segments sent gzip encoded
        QTest::addColumn<bool>("times_out");  // the lesson ends timed out (writes the log)
        struct Row {
            const char *name;
            bool during, gzip, times_out;
        };
        const Row rows[] = {
            {"cache file", false, false, false},
            {"cache file", true, false, false},
            {"gzip side file", false, true, false},
            {"gzip cache file", true, true, false},
            {"join temporary", true, false, false},
            {"output", false, false, false},
            {"output", true, false, false},
            {"record", false, false, false},
            {"record", true, false, false},
            {"log", false, false, true},
            {"log", true, false, true},
        };
        for (const char *thing : {"link", "fifo"})
            for (const Row &r : rows)
                QTest::addRow("%s at the %s, %s", thing, r.name, r.during ? "during" : "before")
                    << QString::fromLatin1(thing) << QString::fromLatin1(r.name) << r.during
                    << r.gzip << r.times_out;
    }

    void planted_at_each_name()
    {
        QFETCH(QString, thing);
        QFETCH(QString, name);
        QFETCH(bool, during);
        QFETCH(bool, gzip);
        QFETCH(bool, times_out);
#ifdef _WIN32
        if (thing == "fifo") QSKIP("no fifos here");
#endif
        if (thing == "link" && !link_fixture::links_can_be_made()) QSKIP("no symbolic links here");

        const QString tag = QStringLiteral("P%1").arg(++served);
        ServedLesson lesson = serve_lesson(site, tag, 2);
        const int segment_bytes = lesson.joined.size() / 2;
        for (int i = 0; i < 2; ++i) {
            Reply r;
            const QByteArray bytes = lesson.joined.mid(i * segment_bytes, segment_bytes);
            r.body = gzip ? gzipped(bytes) : bytes;
            r.content_type = "video/mp2t";
            if (gzip) r.headers = {{"Content-Encoding", "gzip"}};
            // The first segment's first requests go unanswered: the window between attempts.
            if (i == 0) r.stall_first = times_out ? 6 : 1;
            r.stall_ms = 3000;
            site.set(lesson.segments[i], r);
        }
        const net::Limits usual = net::limits();
        net::Limits quick = usual;
        quick.stall_ms = 300;
        net::set_limits(quick);

        const QString cache = root + "/cache";
        const QString folder = root + "/" + grade;
        QVERIFY(QDir().mkpath(cache) && QDir().mkpath(folder));
        const QString first_cache = cache + "/korvane-1_seg0.ts";
        const auto target_of = [&]() -> QString {
            if (name == "cache file" || name == "gzip cache file") return first_cache;
            if (name == "gzip side file") return first_cache + ".plain";
            if (name == "output") return folder + "/" + output_file_name("lesson");
            if (name == "record") return root + "/ydown.txt";
            if (name == "log") return folder + "/log.txt";
            for (const QString &entry : entries(folder))
                if (entry.contains(".korvane-part-")) return folder + "/" + entry;
            return QString();
        };
        bool planted = false;
        const auto plant = [&] {
            const QString at = target_of();
            if (at.isEmpty()) return;
            QFile::remove(at);
#ifdef _WIN32
            planted = link(outside + "/photo.jpg", at);
#else
            planted = thing == "link" ? link(outside + "/photo.jpg", at)
                                      : mkfifo(QFile::encodeName(at).constData(), 0644) == 0;
#endif
        };
        if (!during) plant();
        const QMap<QString, QByteArray> outside_before = snapshot(outside);

        OwnClock gap;
        qint64 longest_wait = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest_wait = qMax(longest_wait, gap.elapsed());
            gap.start();
            if (!planted && site.hits(lesson.segments[0]) >= 1) plant();
        });
        ticker.start(2);
        gap.start();
        DownM3u8 d(root);
        QString reason;
        try {
            d.get_m3u8(site.url(lesson.playlist), tag, "lesson", grade);
        } catch (const DownloadError &e) {
            reason = e.reason();
        }
        longest_wait = qMax(longest_wait, gap.elapsed());
        ticker.stop();
        net::set_limits(usual);

        QVERIFY(planted);
        QCOMPARE(snapshot(outside), outside_before);
        QVERIFY2(longest_wait <= 1000, qPrintable(QString::number(longest_wait)));
        if (reason.isEmpty()) {
            QVERIFY(!times_out);
            QCOMPARE(read_file(folder + "/" + output_file_name("lesson")), lesson.joined);
        } else {
            QVERIFY2(reason.contains(thing == "link" ? "符号链接" : "不是普通文件"),
                     qPrintable(reason));
        }
    }

    // What others do to the lesson's temporary while it is fetched: another file put in
    // its place is never published, and another program starting in the folder leaves a
    // running join's temporary alone.
    void output_file_under_others_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("refusal");  // empty: the lesson is saved whole
        QTest::newRow("same name, other inode, same device")
            << "swap" << QStringLiteral("被换成了别的文件");
        QTest::newRow("another program clears stale temporaries") << "clear" << QString();
    }

    void output_file_under_others()
    {
        QFETCH(QString, other);
        QFETCH(QString, refusal);
        const QString tag = QStringLiteral("O%1").arg(++served);
        const ServedLesson lesson = serve_lesson(site, tag, 3);
        const QString folder = root + "/" + grade;
        const QString final_name = output_file_name("lesson");
        QVERIFY(write_file(folder + "/" + final_name, "an older copy"));

        DownM3u8 d(root);
        QString temporary;
        d.on_segment = [&](int done, int, qint64) {
            if (done != 1) return;
            for (const QString &entry : entries(folder))
                if (entry.contains(".korvane-part-")) temporary = entry;
            if (temporary.isEmpty()) return;
            if (other == "swap") {
                QVERIFY(write_file(folder + "/planted", "not the lesson"));
                QVERIFY(link_fixture::replace_with(folder + "/planted", folder + "/" + temporary));
            } else {
                OutputFile::remove_stale(SafeDir::open_root(folder, false));
            }
        };
        QString reason;
        try {
            d.get_m3u8(site.url(lesson.playlist), tag, "lesson", grade);
        } catch (const DownloadError &e) {
            reason = e.reason();
        }

        QVERIFY(!temporary.isEmpty());
        if (refusal.isEmpty()) {
            QCOMPARE(reason, QString());
            QCOMPARE(read_file(folder + "/" + final_name), lesson.joined);
            QCOMPARE(entries(folder), QStringList{final_name});
        } else {
            QVERIFY2(reason.contains(refusal), qPrintable(reason));
            QCOMPARE(read_file(folder + "/" + final_name), QByteArray("an older copy"));
            QVERIFY(!QFileInfo::exists(root + "/ydown.txt"));
        }
    }

    // Tokenised CDN addresses run past 245 bytes; a gzip segment under one still lands, and
    // nothing but its cache file is ever named after it.
    void gzip_segment_with_a_long_address()
    {
        const QString uri = "seg_" + QString(250, QLatin1Char('t')) + ".ts";
        QByteArray plain(5000, '\0');
        QRandomGenerator bytes(7);  // video barely compresses
        for (char &c : plain) c = char(bytes.bounded(256));
        Reply r;
        r.body = gzipped(plain);
        r.content_type = "video/mp2t";
        r.headers = {{"Content-Encoding", "gzip"}};
        site.set("/long/" + uri, r);
        site.set_file("/long/index.m3u8", pages::media_playlist({uri}),
                      "application/vnd.apple.mpegurl");
        DownM3u8 d(root);
        try {
            d.get_m3u8(site.url("/long/index.m3u8"), "L", "lesson", grade);
        } catch (const DownloadError &e) {
            QFAIL(qPrintable(e.reason()));
        }
        QCOMPARE(site.hits("/long/" + uri), 1);
        QCOMPARE(read_file(root + "/" + grade + "/" + output_file_name("lesson")), plain);
        QCOMPARE(entries(root + "/cache"), QStringList());
    }

    // A link that appears once the batch has begun (the batch checks the root only at its
    // start) still stops the lesson before its first segment, and nothing goes through it.
    void link_met_by_the_lesson_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("target");
        QTest::newRow("cache") << "cache"
                               << "";
        QTest::newRow("record") << "ydown.txt"
                                << "/ydown.txt";
    }

    void link_met_by_the_lesson()
    {
        QFETCH(QString, name);
        QFETCH(QString, target);
        PLANT_LINK(outside + target, root + "/" + name);
        const QMap<QString, QByteArray> outside_before = snapshot(outside);
        const ServedLesson lesson = serve_lesson(site, "M", 2);

        DownM3u8 d(root);
        try {
            d.get_m3u8(site.url(lesson.playlist), "M", "lesson", grade);
            QFAIL("the lesson went on through a link");
        } catch (const DownloadError &e) {
            QVERIFY2(e.reason().contains("符号链接"), qPrintable(e.reason()));
        }
        if (name == "ydown.txt") QVERIFY_EXCEPTION_THROWN(d.exist_id("M"), DownloadError);
        QCOMPARE(site.hits(lesson.segments[0]), 0);
        QCOMPARE(snapshot(outside), outside_before);
        QVERIFY(QFileInfo(root + "/" + name).isSymLink());
        QVERIFY(entries(root + "/" + grade).isEmpty());
    }

    // A join killed where no anonymous temporary exists leaves its temporary behind; the
    // next lesson into that folder removes it, and only it.
    void stale_temporaries()
    {
        const QString folder = root + "/" + grade;
        const QString stale = folder + "/.old lesson.mp4.korvane-part-Ab12cD";
#ifndef _WIN32
        const QString held = folder + "/.running.mp4.korvane-part-Zz99yY";
#endif
        const QStringList users = {".notes.korvane-part-Ab12cD.txt", "x.mp4.korvane-part-Ab12cD",
                                   ".korvane-part-Ab12cD", ".y.mp4.korvane-part-Ab12"};
        QVERIFY(write_file(stale, "half a lesson"));
        for (const QString &name : users) QVERIFY(write_file(folder + "/" + name, users_bytes));
#ifdef _WIN32
        // Another join that is still running holds its temporary as a join does.
        const SafeDir grade_folder = SafeDir::open_root(folder, false);
        auto running = std::make_unique<OutputFile>(grade_folder, "running.mp4");
        QString held_name;
        for (const QString &entry : entries(folder))
            if (entry.startsWith(".running.mp4")) held_name = entry;
        const QString held = folder + "/" + held_name;
#else
        QVERIFY(write_file(held, "a join that is still running"));
        // Another process's join that is still running holds its temporary locked.
        const int lock = ::open(QFile::encodeName(held).constData(), O_RDONLY);
        QVERIFY(lock >= 0);
        QCOMPARE(flock(lock, LOCK_EX), 0);
#endif

        const ServedLesson lesson = serve_lesson(site, "S", 2);
        w->down_subject("微课-S", lesson.page_path);
        w->btn_down->click();
#ifndef _WIN32
        ::close(lock);
#endif

        QCOMPARE(dialogs.shown.size(), 0);
        QStringList expected = users;
        expected << QFileInfo(held).fileName() << file_name("微课-S") + ".mp4";
        expected.sort();
        QCOMPARE(entries(folder), expected);
        for (const QString &name : users) QCOMPARE(read_file(folder + "/" + name), users_bytes);
    }

private:
    // The link planted meanwhile is the user's like any other file there.
    void expected_after_planting(QMap<QString, QByteArray> &users, const QString &link_path)
    {
        users.insert(QDir(root).relativeFilePath(link_path), read_file(link_path));
    }

    static QString shown(QString text)
    {
        for (QChar &c : text)
            if (c == QChar(0x1b) || c == QChar(0x202E) || c == QChar(0x200B)) c = QChar(0xFFFD);
        return text;
    }

    FakeSite site;
    int served = 0;
    std::unique_ptr<QTemporaryDir> parent;
    QString root, outside;
    QStringList lines;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestDownloadTree)
#include "tst_download_tree.moc"
