/*
 * Drives DownM3u8 through scripted segment transfers and checks what is left on disk, on the
 * console and in the record afterwards. A case usually serves a playlist from a local fake site,
 * scripts outcomes or bytes for the segment URLs, attaches the script with use_script, then runs
 * check_down for one segment or get_m3u8 for a whole lesson. The script also logs the URLs and
 * paths requested, so a case can prove which fetches happened and which did not. The site is
 * started once, while begin_case and end_case bracket each test row.
 */
#include <sys/stat.h>

#include <QtTest>

#include "base/download_error.h"
#include "call_faults.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "download_fixture.h"
#include "fakesite/fake_site.h"
#include "file_size_limit.h"
#include "tree_fixture.h"

using namespace download_fixture;

// QtTest stores row values by metatype, so this must come before QList<net::Outcome> is used as a
// column or read back by QFETCH.
Q_DECLARE_METATYPE(net::Outcome)

class TestDownM3u8 : public QObject, protected DownloadCase {
    Q_OBJECT

private slots:
    // QtTest finds these by name: initTestCase runs once before the first case, init and cleanup
    // run around each data row. A case with two rows therefore gets two begin and end pairs.
    void initTestCase();
    void init();
    void cleanup();

    // A slot takes its rows from the slot of the same name plus _data. Renaming one without the
    // other leaves the QFETCH calls without their columns.
    void check_down_data();
    void check_down();

    void finished_lesson_data();
    void finished_lesson();
    void timed_out_lesson();
    void failing_lesson_keeps_old_output_data();
    void failing_lesson_keeps_old_output();
    void unusable_playlist_creates_nothing_data();
    void unusable_playlist_creates_nothing();
    void cache_names_stay_apart();
    void hostile_names_stay_inside();
    void abort_leaves_no_trace_data();
    void abort_leaves_no_trace();

private:
    // Serves a media playlist of these URIs and returns its address.
    QString serve_playlist(const QString &path, const QStringList &uris);

    // Shared by the cases in this class, so each case function that serves a playlist uses a path
    // prefix of its own, such as /fin/ or /slow/.
    FakeSite site;
};

void TestDownM3u8::initTestCase()
{
    // Runs before the site starts and before any transfer. If the QVERIFY after it fails, QtTest
    // runs none of the cases.
    net::global_init();
    QVERIFY(site.start());
}

void TestDownM3u8::init() { begin_case(); }

void TestDownM3u8::cleanup() { end_case(); }

QString TestDownM3u8::serve_playlist(const QString &path, const QStringList &uris)
{
    // The qualification is required: inside the class the member's name hides the fixture's
    // function, and an unqualified call with three arguments would not compile.
    return download_fixture::serve_playlist(site, path, uris);
}

// The expected number is the count of time-outs, but at least 1: no time-out and one time-out both
// give 1, and five followed by a success give 5. A result of 6 therefore means the sixth attempt
// timed out as well. Retry lines lag one behind the time-outs, so five time-outs print four lines
// and a single one prints none.
void TestDownM3u8::check_down_data()
{
    using O = net::Outcome;
    QTest::addColumn<QList<net::Outcome>>("attempts");
    QTest::addColumn<int>("expected");  // -1: DownloadError, -2: DownloadAborted
    QTest::addColumn<QStringList>("retries");

    QTest::addColumn<bool>("fifo");  // a fifo planted under the segment's file name

    const O t = O::timed_out;
    QTest::newRow("first attempt") << QList<O>{O::ok} << 1 << QStringList() << false;
    QTest::newRow("first time-out is silent") << QList<O>{t, O::ok} << 1 << QStringList() << false;
    QTest::newRow("second retry") << QList<O>{t, t, O::ok} << 2 << retry_lines(1) << false;
    QTest::newRow("third retry: singular then plural")
        << QList<O>{t, t, t, O::ok} << 3 << retry_lines(2) << false;
    QTest::newRow("fifth retry") << QList<O>{t, t, t, t, t, O::ok} << 5 << retry_lines(4) << false;
    QTest::newRow("six time-outs") << QList<O>{t, t, t, t, t, t} << 6 << retry_lines(5) << false;
    QTest::newRow("failure at once") << QList<O>{O::failed} << -1 << QStringList() << false;
    QTest::newRow("failure on a retry")
        << QList<O>{t, t, O::failed} << -1 << retry_lines(1) << false;
    QTest::newRow("aborted") << QList<O>{t, O::aborted} << -2 << QStringList() << false;
    // Refused before any attempt: it would block the writer or swallow the bytes.
    QTest::newRow("fifo at the file name") << QList<O>{} << -1 << QStringList() << true;
}

void TestDownM3u8::check_down()
{
    QFETCH(QList<net::Outcome>, attempts);
    QFETCH(int, expected);
    QFETCH(QStringList, retries);
    QFETCH(bool, fifo);

    DownM3u8 d(root);
    const QString url = QStringLiteral("http://127.0.0.1:9/a.ts");
    const QString file = tmp->path() + QStringLiteral("/a.ts");
    // The pipe has to exist before check_down runs, since the row is about what it finds at the
    // path.
    if (fifo) QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    // One outcome more than the row allows. In the six time-outs row a seventh attempt would meet
    // this failure and turn the expected 6 into -1.
    QList<net::Outcome> scripted = attempts;
    scripted.append(net::Outcome::failed);  // a seventh attempt would be a fault
    script.outcomes[url] = scripted;
    use_script(d);

    // Both exceptions are folded into negative numbers so that one column can hold every
    // expectation; the returned counts in the table start at 1 and cannot collide with them.
    int result = 0;
    try {
        result = d.check_down(url, file);
    } catch (const DownloadError &) {
        result = -1;
    } catch (const DownloadAborted &) {
        result = -2;
    }
    QCOMPARE(result, expected);
    QCOMPARE(lines, retries);
    // Compared with the row's own list, without the extra failure added above. For the fifo row
    // that list is empty, so no transfer may have been started.
    QCOMPARE(script.urls.size(), attempts.size());
    // Retries go to the same file as the first attempt, not to a fresh name.
    for (const QString &path : script.paths) QCOMPARE(path, file);
    // The refusal must leave the fifo in place: something still exists at the path, and it is not
    // a regular file.
    if (fifo) QVERIFY(QFileInfo(file).isFile() == false && QFileInfo::exists(file));
}

void TestDownM3u8::finished_lesson_data()
{
    QTest::addColumn<long>("copy_most");  // > 0: the kernel copies at most this per call
    QTest::newRow("parts copied whole") << 0L;
    QTest::newRow("the kernel copies parts in short pieces") << 1000L;
}

void TestDownM3u8::finished_lesson()
{
    QFETCH(long, copy_most);
    call_faults::Armed short_copies(".korvane-part-");
    short_copies.copy_at_most(copy_most);
    const QString absolute = QStringLiteral("http://127.0.0.1:1/elsewhere/b.ts");
    // Two URIs are relative and one is absolute. The relative ones resolve against the playlist's
    // folder, giving /fin/a.ts and /fin/c.ts, while the absolute one is requested unchanged, even
    // though it names another port.
    const QString url = serve_playlist("/fin/index.m3u8", {"a.ts", absolute, "c.ts"});
    script.bytes[site.url("/fin/a.ts")] = "AAAA";
    script.bytes[absolute] = "BB";
    script.bytes[site.url("/fin/c.ts")] = QByteArray(600 * 1024, 'c');  // several join buffers
    const QString name = QStringLiteral("三年级-第1周-语文-微课-春天");
    const QString output = root + QStringLiteral("/三年级/") + name + QStringLiteral(".mp4");
    // An output of the same name already exists, so the run has to replace it rather than append
    // to it or give up.
    write_file(output, "an older download");

    DownM3u8 d(root);
    use_script(d);
    QList<QPair<int, int>> progress;
    d.on_segment = [&progress](int p, int n, qint64) { progress.append({p, n}); };
    d.get_m3u8(url, "id42", name, QStringLiteral("三年级"));

    // The order of fetches and the order of bytes are checked separately: the first shows the
    // playlist order was followed, the second that the join kept it.
    QCOMPARE(d.last_outcome, LessonOutcome::downloaded);
    QCOMPARE(script.urls, (QStringList{site.url("/fin/a.ts"), absolute, site.url("/fin/c.ts")}));
    QCOMPARE(read_file(output), "AAAABB" + QByteArray(600 * 1024, 'c'));
    // The check that cannot read the file as video is only reported. The lesson still counts as
    // downloaded and goes into the record, and the cache is removed after that.
    QCOMPARE(lines, (QStringList{QStringLiteral("开始下载:\n") + name, "正在下载第1个分段",
                                 "正在下载第2个分段", "正在下载第3个分段",
                                 "分段下载完成\n开始合并文件\n", "合并文件完毕...",
                                 // The bytes are in no container a lesson comes in.
                                 QStringLiteral("检查文件：文件无法读取为视频"),
                                 QStringLiteral("开始写入下载记录：\n") + name + "id42",
                                 "开始删除缓存TS文件...", "删除完成..."}));
    // A record line is the name directly followed by the id, with no separator, and a newline.
    QCOMPARE(read_file(root + "/ydown.txt"), (name + "id42\n").toUtf8());
    QCOMPARE(entries(root + "/cache"), QStringList());
    QCOMPARE(entries(root + QStringLiteral("/三年级")), QStringList{name + ".mp4"});
    QCOMPARE(progress, (QList<QPair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    // Where the kernel copies between the files, a short copy was carried on to the end.
    if (copy_most > 0) QVERIFY2(short_copies.copies() > 600, "no short copies were made");

    // get_m3u8 does not consult the record itself: a second run downloads again and appends a
    // second, identical line.
    d.get_m3u8(url, "id42", name, QStringLiteral("三年级"));
    QCOMPARE(read_file(root + "/ydown.txt"), (name + "id42\n" + name + "id42\n").toUtf8());
}

void TestDownM3u8::timed_out_lesson()
{
    const QString url = serve_playlist("/slow/index.m3u8", {"a.ts", "b.ts", "c.ts"});
    const QString b = site.url("/slow/b.ts");
    // Six time-outs use up the attempts for this segment, the same limit as in check_down.
    script.outcomes[b] = QList<net::Outcome>()
                         << net::Outcome::timed_out << net::Outcome::timed_out
                         << net::Outcome::timed_out << net::Outcome::timed_out
                         << net::Outcome::timed_out << net::Outcome::timed_out;

    DownM3u8 d(root);
    use_script(d);
    d.get_m3u8(url, "id7", "name", "grade");

    // A timed-out lesson is an outcome and not an exception: get_m3u8 returns normally, unlike
    // after a failed segment. It stops at the second segment, so c.ts is never requested.
    QCOMPARE(d.last_outcome, LessonOutcome::timed_out);
    QCOMPARE(script.urls.count(b), 6);
    QVERIFY(!script.urls.contains(site.url("/slow/c.ts")));
    const QStringList expected =
        QStringList{"开始下载:\nname", "正在下载第1个分段", "正在下载第2个分段"} + retry_lines(5) +
        QStringList{"下载失败\n开始删除已下载ts文件...", "开始写入下载记录：\nid7：下载失败",
                    "删除完成..."};
    QCOMPARE(lines, expected);
    // The failure is logged by id in the grade's folder. ydown.txt must not appear, because an
    // entry there would make the lesson count as already downloaded.
    QCOMPARE(read_file(root + "/grade/log.txt"), QStringLiteral("id7：下载失败\n").toUtf8());
    QCOMPARE(entries(root + "/grade"), QStringList{"log.txt"});
    QCOMPARE(entries(root + "/cache"), QStringList());
    QVERIFY(!QFileInfo::exists(root + "/ydown.txt"));
}

// A failure at any stage of the join: the older file is kept, nothing is recorded as
// saved, and the console reads as a join after the whole fetch would have left it.
void TestDownM3u8::failing_lesson_keeps_old_output_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("last_line");
    const QString joining = QStringLiteral("分段下载完成\n开始合并文件\n");
    QTest::newRow("segment refused") << "refused" << QStringLiteral("正在下载第2个分段");
    QTest::newRow("segment missing at the join") << "missing" << joining;
    // The failed part left half its bytes in the output: going on once there is room again
    // would save a lesson with a hole and a repeat in it.
    QTest::newRow("output write fails mid-fetch, room again by the end") << "write" << joining;
    QTest::newRow("fsync fails at commit") << "fsync" << joining;
}

void TestDownM3u8::failing_lesson_keeps_old_output()
{
    QFETCH(QString, fault);
    QFETCH(QString, last_line);

    const QStringList uris{"a.ts", "b.ts", "c.ts", "d.ts"};
    const QString url = serve_playlist("/bad/index.m3u8", uris);
    const QString b = site.url("/bad/b.ts");
    // Each segment is 20 KiB of its own first letter, 80 KiB in total, sizes the write limit below
    // depends on.
    for (const QString &uri : uris)
        script.bytes[site.url("/bad/" + uri)] = QByteArray(20 * 1024, uri.at(0).toLatin1());
    if (fault == "refused") {
        script.outcomes[b] = {net::Outcome::failed};
    } else if (fault == "missing") {
        // Gone between its fetch and its join: the join comes upon it only after the
        // last segment, as it would after a whole fetch.
        script.after_fetch = [this](const QString &url) {
            // b.ts is the second fetch, so its path is at index 1.
            if (url.endsWith("/b.ts")) QFile::remove(script.paths[1]);
        };
    }
    write_file(root + "/g/name.mp4", "the older file");

    DownM3u8 d(root);
    use_script(d);
    // The third part does not fit, the others do; the limit is gone before the last is in.
    std::unique_ptr<FileSizeLimit> full;
    if (fault == "write") {
        // a.ts and b.ts fill 40 KiB of the output, which leaves 8 KiB for the 20 KiB of c.ts. A
        // single segment file stays below the limit, so the fetches themselves go through.
        full = std::make_unique<FileSizeLimit>(48 * 1024);
        QVERIFY(full->ok);
        // Lifts the limit when the last segment is reported, so d.ts could be written again. The
        // earlier failure must still be remembered and end the lesson.
        d.on_segment = [&full](int done, int count, qint64) {
            if (done == count) full.reset();
        };
    }
    call_faults::Armed calls(".korvane-part-");
    if (fault == "fsync") calls.fail_fsync(EIO);
    QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "id1", "name", "g"), DownloadError);
    // Lifts the limit in case the exception came before the last segment was reported. After the
    // callback has already done so, this changes nothing.
    full.reset();

    QCOMPARE(d.last_outcome, LessonOutcome::none);
    QCOMPARE(lines.last(), last_line);
    // A refused segment ends the fetch at once. With the other faults d.ts is still requested, so
    // a join failure surfaces after the whole fetch.
    QCOMPARE(script.urls.contains(site.url("/bad/d.ts")), fault != "refused");
    QCOMPARE(read_file(root + "/g/name.mp4"), QByteArray("the older file"));
    QCOMPARE(entries(root + "/g"), QStringList{"name.mp4"});  // no temporary left
    // Weaker than after a finished lesson, where the cache must be empty: here it may hold entries
    // as long as none are loose.
    QCOMPARE(tree_fixture::loose_in_cache(root), QStringList());
    QVERIFY(!QFileInfo::exists(root + "/ydown.txt"));
}

void TestDownM3u8::unusable_playlist_creates_nothing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty media playlist") << QByteArray("#EXTM3U\n#EXT-X-ENDLIST\n");
    // The master playlist leads to empty.m3u8, which lists no segments, so following the reference
    // still yields nothing to download.
    QTest::newRow("master playlist of an empty stream")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=9\nempty.m3u8\n");
    QTest::newRow("no playlist") << QByteArray("<html>not found</html>");
}

void TestDownM3u8::unusable_playlist_creates_nothing()
{
    QFETCH(QByteArray, body);
    site.set_file("/u/index.m3u8", body, m3u8_type);
    site.set_file("/u/empty.m3u8", "#EXTM3U\n", m3u8_type);

    DownM3u8 d(root);
    use_script(d);
    QVERIFY_EXCEPTION_THROWN(d.get_m3u8(site.url("/u/index.m3u8"), "id", "n", "g"), DownloadError);
    // Not even the root folder may exist, so the playlist has to be judged before any folder is
    // created, any line printed or any segment requested.
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(lines.isEmpty());
    QVERIFY(script.urls.isEmpty());
}

void TestDownM3u8::cache_names_stay_apart()
{
    // "x/a.ts" and "x_a.ts" confine to the same text; "a.ts" comes twice.
    const QString url =
        serve_playlist("/c/p/index.m3u8", {"a.ts", "x/a.ts", "a.ts", "x_a.ts", "../../up.ts"});
    script.bytes[site.url("/c/p/a.ts")] = "1";
    script.bytes[site.url("/c/p/x/a.ts")] = "2";
    script.bytes[site.url("/c/p/x_a.ts")] = "3";
    script.bytes[site.url("/up.ts")] = "4";
    QStringList cached;
    // Runs at each fetch and overwrites the listing, so the value left at the end is from the last
    // one. The kept list is removed because it lives beside the segments without being one.
    script.on_fetch = [&](const QString &) {
        cached = entries(QFileInfo(script.paths.last()).path());
        cached.removeAll(kept_list_name);
    };

    DownM3u8 d(root);
    use_script(d);
    d.get_m3u8(url, "id", "n", "g");

    // The digits follow the playlist: a.ts, x/a.ts, a.ts again, x_a.ts, up.ts. Had two names
    // shared a cache file, a digit would be wrong here.
    QCOMPARE(read_file(root + "/g/n.mp4"), QByteArray("12134"));
    QCOMPARE(script.urls.count(site.url("/c/p/a.ts")), 2);
    const QString cache = QFileInfo(root + "/cache").canonicalFilePath();
    // Going up two levels from a segment must land on the cache folder, so segments sit exactly
    // one folder below it.
    for (const QString &path : script.paths)
        QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).absolutePath(), cache);
    QCOMPARE(QSet<QString>(script.paths.begin(), script.paths.end()).size(), 5);
    // All earlier segments were still there at the last fetch, and its own file was made.
    QCOMPARE(cached.size(), 5);
}

void TestDownM3u8::hostile_names_stay_inside()
{
    const QString url = serve_playlist("/h/index.m3u8", {"a.ts"});
    script.bytes[site.url("/h/a.ts")] = "data";
    const QString name = QStringLiteral("../../../evil/x:*?\"<>|\t.");
    const QString grade = QStringLiteral("../../outside");

    DownM3u8 d(root);
    use_script(d);
    d.get_m3u8(url, "id9", name, grade);

    // Listing from the temporary directory downwards exposes anything written outside the root,
    // whatever name it was given.
    QCOMPARE(entries(tmp->path()), QStringList{"downloads"});
    QCOMPARE(entries(tmp->path() + "/downloads"), QStringList{"korvane"});
    QStringList folders = entries(root);
    folders.removeAll("cache");
    folders.removeAll("ydown.txt");
    QCOMPARE(folders.size(), 1);
    const QStringList outputs = entries(root + "/" + folders.first());
    QCOMPARE(outputs.size(), 1);
    QVERIFY(outputs.first().endsWith(".mp4"));
    QCOMPARE(read_file(root + "/" + folders.first() + "/" + outputs.first()), QByteArray("data"));
    // Only file and folder names are altered. The console and the record keep the name as it was
    // passed in, because the record is later searched by text.
    QCOMPARE(lines.first(), QStringLiteral("开始下载:\n") + name);
    QCOMPARE(read_file(root + "/ydown.txt"), (name + "id9\n").toUtf8());
}

void TestDownM3u8::abort_leaves_no_trace_data()
{
    QTest::addColumn<bool>("from_handler");  // else the transfer itself reports it
    QTest::newRow("stop pressed during the pump") << true;
    QTest::newRow("transfer aborted") << false;
}

void TestDownM3u8::abort_leaves_no_trace()
{
    QFETCH(bool, from_handler);

    const QString url = serve_playlist("/ab/index.m3u8", {"a.ts", "b.ts", "c.ts"});
    const QString b = site.url("/ab/b.ts");
    write_file(root + "/g/n.mp4", "older");
    DownM3u8 d(root);
    // Acts at the second segment, when a.ts has already been fetched and there is something to
    // clean up.
    script.on_fetch = [&](const QString &u) {
        if (u != b) return;
        if (from_handler)
            QTimer::singleShot(0, [&d] { d.abort(); });
        else {
            d.abort();
            script.outcomes[b] = {net::Outcome::aborted};
        }
    };
    use_script(d);

    QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "id", "n", "g"), DownloadAborted);
    QVERIFY(d.aborted());
    QVERIFY(!script.urls.contains(site.url("/ab/c.ts")));
    QCOMPARE(tree_fixture::loose_in_cache(root), QStringList());
    QCOMPARE(entries(root + "/g"), QStringList{"n.mp4"});
    QCOMPARE(read_file(root + "/g/n.mp4"), QByteArray("older"));
    QVERIFY(!QFileInfo::exists(root + "/ydown.txt"));

    // The rest of the batch is abandoned too.
    const int fetched = script.urls.size();
    // The abort flag stays set on the object, so another lesson throws before it requests a
    // segment.
    QVERIFY_EXCEPTION_THROWN(d.get_m3u8(url, "id", "n", "g"), DownloadAborted);
    QCOMPARE(script.urls.size(), fetched);
}

// Creates a QCoreApplication: timers and the event loop work without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDownM3u8)
#include "tst_downm3u8.moc"
