#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/kept_table.h"
#include "app/main_korvane.h"
#include "app/texts.h"
#include "app/unfinished_rows.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "loop_gap.h"
#include "window_fixture.h"

namespace {

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

KeptRow row_of(const QString &id, const QString &site = QString())
{
    const QString lesson = QStringLiteral("微课-") + id;
    return KeptRow{QStringLiteral("三年级"),
                   QStringLiteral("第一周"),
                   QStringLiteral("数学"),
                   lesson,
                   QStringLiteral("/tbkt/weike/%1.html").arg(id),
                   id,
                   QStringLiteral("三年级-第一周-数学-") + lesson,
                   site,
                   QString()};
}

// A lesson whose playlist gives no durations: nothing to check it against, so it is saved
// as whole (the segments are no video).
ServedLesson serve_whole(FakeSite &site, const QString &id)
{
    ServedLesson l = serve_lesson(site, id, 2);
    QByteArray playlist = pages::media_playlist({"seg0.ts", "seg1.ts"});
    site.set_file(l.playlist, playlist.replace("#EXTINF:2.0,", "#EXTINF:0,"),
                  "application/vnd.apple.mpegurl");
    return l;
}

QStringList lessons_in(const QString &file)
{
    QStringList names;
    for (const KeptRow &row : UnfinishedRows::load(file).rows) names << row.lesson;
    return names;
}

// The files beside file that hold a table moved out of the way.
QStringList set_aside_beside(const QString &file)
{
    const QFileInfo info(file);
    return info.dir().entryList({info.fileName() + ".damaged-*"}, QDir::Files);
}

}  // namespace

// The rows not yet downloaded outlive the window: kept in a file as they change, and back
// in the table at the next start, less what was finished in between.
class TestKeptRows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(window_reads(site));
        set_console_sink([this](const QString &line) { console << line; });
        // Here only the end of a batch, the exit and an explicit write put the table on disk.
        KeptTable::interval_ms = 3600 * 1000;
    }
    void cleanupTestCase() { set_console_sink({}); }
    void init()
    {
        console.clear();
        qputenv("KORVANE_BASE_URL", site.base_url().toUtf8());
        UnfinishedRows::max_file_bytes = 32 * 1024 * 1024;
    }

    void restored_after_a_restart_data()
    {
        QTest::addColumn<QByteArray>("line_end");  // of the record another run wrote
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CR LF (the record edited on Windows)") << QByteArray("\r\n");
    }

    void restored_after_a_restart()
    {
        QFETCH(QByteArray, line_end);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString root = tmp.path() + "/downloads";
        const QString file = tmp.path() + "/data/unfinished-lessons.json";
        const ServedLesson a = serve_whole(site, "KA");
        const ServedLesson b = serve_whole(site, "KB");
        const ServedLesson c = serve_whole(site, "KC");
        site.remove(b.page_path);  // B fails in the batch
        const ServedLesson d = serve_whole(site, "KD");
        const QString b_file = QStringLiteral("三年级-第一周-数学-微课-KB");
        const QString d_file = QStringLiteral("四年级-第二周-语文-微课-KD");

        {
            ScriptedDialogs dialogs;
            auto w = scripted_window(dialogs, root);
            w->keep_rows(file);
            QTRY_VERIFY(!w->restoring_rows());
            add_lesson(*w, "微课-KA", a.page_path);
            add_lesson(*w, "微课-KB", b.page_path);
            add_lesson(*w, "微课-KC", c.page_path);
            w->write_kept_rows();
            QCOMPARE(lessons_in(file), QStringList({"微课-KA", "微课-KB", "微课-KC"}));
            w->btn_down->click();
            QVERIFY(QFileInfo::exists(root + "/三年级/三年级-第一周-数学-微课-KC.mp4"));
            // What was downloaded is no longer kept; what failed is. The end of the batch
            // writes it, without waiting for more changes.
            QTRY_COMPARE(lessons_in(file), QStringList{"微课-KB"});
            add_lesson(*w, "微课-KD", d.page_path, "四年级", "第二周", "语文");
            w->close();
        }
        // B is finished by another run before the next start.
        QFile record(root + "/ydown.txt");
        QVERIFY(record.open(QIODevice::Append));
        record.write((b_file + "KB").toUtf8() + line_end);
        record.close();

        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, QDir::homePath());
        w->keep_rows(file);
        QTRY_VERIFY(!w->restoring_rows());
        QCOMPARE(w->tableWidget->rowCount(), 1);
        QCOMPARE(w->tableWidget->item(0, 1)->text(), QStringLiteral("四年级"));
        QCOMPARE(w->tableWidget->item(0, 2)->text(), QStringLiteral("第二周"));
        QCOMPARE(w->tableWidget->item(0, 3)->text(), QStringLiteral("语文"));
        QCOMPARE(w->tableWidget->item(0, 4)->text(), QStringLiteral("微课-KD"));
        const SelectedLesson *lesson = w->dict_subject.find("微课-KD");
        QVERIFY(lesson);
        QCOMPARE(lesson->file_name, d_file);
        QCOMPARE(lesson->path, d.page_path);
        QCOMPARE(w->download_path, root);
        QCOMPARE(whole_status(*w), QStringLiteral("已恢复上次未完成的 1 个课程 · 继续下载"));
        QVERIFY(w->label->text().contains(QStringLiteral("<a href=\"%1\">").arg(continue_link)));
        w->write_kept_rows();
        QCOMPARE(lessons_in(file), QStringList{"微课-KD"});

        // The line's link, named by its text and pressed as an assistive tool does, fetches the
        // restored row like any other; then it is no longer kept.
        QAccessibleInterface *line = QAccessible::queryAccessibleInterface(w->label);
        QCOMPARE(line->childCount(), 1);
        QAccessibleInterface *link = line->child(0);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), continue_link_text);
        QVERIFY(link->actionInterface());
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(read(root + "/四年级/" + d_file + ".mp4"), d.joined);
        QTRY_VERIFY(!w->batch_running());
        QTRY_COMPARE(lessons_in(file), QStringList());
    }

    // Rows chosen on two sites and restored while a third is in force: each is fetched from
    // the site it was chosen on, and the batch asked for before the rows are back starts
    // once they are.
    void rows_of_two_sites()
    {
        FakeSite other;
        FakeSite in_force;
        QVERIFY(other.start());
        QVERIFY(in_force.start());
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/downloads";
        const QString file = tmp.path() + "/unfinished-lessons.json";
        const ServedLesson here = serve_lesson(site, "SA", 2);
        const ServedLesson there = serve_lesson(other, "SB", 2);
        {
            ScriptedDialogs dialogs;
            auto w = scripted_window(dialogs, root);
            w->keep_rows(file);
            QTRY_VERIFY(!w->restoring_rows());
            add_lesson(*w, "微课-SA", here.page_path);
            qputenv("KORVANE_BASE_URL", other.base_url().toUtf8());
            add_lesson(*w, "微课-SB", there.page_path, "五年级", "第三周", "语文");
        }
        qputenv("KORVANE_BASE_URL", in_force.base_url().toUtf8());
        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, QDir::homePath());
        w->keep_rows(file);
        w->continue_kept();
        QTRY_VERIFY(QFileInfo::exists(root + "/五年级/五年级-第三周-语文-微课-SB.mp4"));
        QTRY_VERIFY(!w->batch_running());
        QCOMPARE(read(root + "/三年级/三年级-第一周-数学-微课-SA.mp4"), here.joined);
        QCOMPARE(site.hits(here.page_path), 1);
        QCOMPARE(other.hits(there.page_path), 1);
        QCOMPARE(other.hits(here.page_path), 0);
        QCOMPARE(site.hits(there.page_path), 0);
        QCOMPARE(in_force.hits(here.page_path) + in_force.hits(there.page_path), 0);
        const SelectedLesson *restored = w->dict_subject.find("微课-SB");
        QVERIFY(restored);
        QCOMPARE(restored->site, other.base_url());
        QCOMPARE(restored->week, QStringLiteral("第三周"));
        QCOMPARE(restored->subject, QStringLiteral("语文"));
    }

    void incomplete_lesson_restored_and_retried_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("whole_hits");
        // Only what the retry is for: the other restored row waits for the start button.
        QTest::newRow("retry") << retry_link << 0;
        // Going on with the batch unattended must not skip it on the question's countdown.
        QTest::newRow("continue") << continue_link << 1;
    }

    // A lesson saved but found incomplete stays so across a restart: its row comes back
    // marked, and the retry and continue links fetch it again without the already-downloaded
    // question.
    void incomplete_lesson_restored_and_retried()
    {
        QFETCH(QString, link);
        QFETCH(int, whole_hits);
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/downloads";
        const QString file = tmp.path() + "/unfinished-lessons.json";
        // Its segments are no video: the whole-lesson check finds it incomplete.
        const ServedLesson lesson = serve_lesson(site, "KI", 2);
        const ServedLesson whole = serve_whole(site, "KW");
        // The site outlives the rows of this table.
        const int lesson_hits = site.hits(lesson.playlist);
        whole_hits += site.hits(whole.playlist);
        QString verdict;
        {
            ScriptedDialogs dialogs;
            auto w = scripted_window(dialogs, root);
            w->keep_rows(file);
            QTRY_VERIFY(!w->restoring_rows());
            add_lesson(*w, "微课-KI", lesson.page_path);
            w->btn_down->click();
            verdict = w->tableWidget->item(0, 4)->toolTip();
            QVERIFY2(verdict.contains(QStringLiteral("无法读取为视频")), qPrintable(verdict));
            add_lesson(*w, "微课-KW", whole.page_path);
        }
        const QByteArray record = read(root + "/ydown.txt");
        QCOMPARE(record, QByteArray("三年级-第一周-数学-微课-KIKI\n"));
        QCOMPARE(site.hits(lesson.playlist), lesson_hits + 1);

        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, QDir::homePath());
        w->keep_rows(file);
        QTRY_VERIFY(!w->restoring_rows());
        QCOMPARE(w->tableWidget->rowCount(), 2);
        QCOMPARE(w->tableWidget->item(0, 4)->toolTip(), verdict);
        QCOMPARE(w->tableWidget->item(0, 4)->data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("可能不完整：") + verdict);
        QCOMPARE(w->tableWidget->item(1, 4)->toolTip(), QString());
        QCOMPARE(whole_status(*w),
                 QStringLiteral("已恢复上次未完成的 2 个课程 · 继续下载 · 重试失败的课程"));

        console.clear();
        emit w->label->linkActivated(link);
        QCOMPARE(dialogs.texts("four"), QStringList());
        QVERIFY2(console.contains(QStringLiteral("重复下载：三年级-第一周-数学-微课-KI")),
                 qPrintable(console.join('\n')));
        QCOMPARE(site.hits(lesson.playlist), lesson_hits + 2);
        QTRY_VERIFY(!w->batch_running());
        QCOMPARE(site.hits(whole.playlist), whole_hits);
        // The record keeps its format: one more line of the same kind.
        QCOMPARE(read(root + "/ydown.txt").left(2 * record.size()), record + record);
    }

    // A table that cannot be read whole is kept aside, said once, and a new one begun.
    void damaged_table_kept_aside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("cap");  // the size cap while it is read

        UnfinishedRows good;
        good.folder = "/tmp";
        good.rows = {row_of("DA"), row_of("DB"), row_of("DC")};
        QTemporaryDir tmp;
        QVERIFY(good.save(tmp.path() + "/t.json"));
        const QByteArray whole = read(tmp.path() + "/t.json");
        QTest::newRow("cut off part way") << whole.left(whole.size() / 2) << qint64(1 << 20);
        QTest::newRow("over its size cap") << whole << qint64(whole.size() - 1);
        QTest::newRow("not a table") << QByteArray("\xff\xfe garbage\n", 12) << qint64(1 << 20);
        QTest::newRow("of another format")
            << QByteArray(whole).replace("\"version\":1", "\"version\":7") << qint64(1 << 20);
    }
    void damaged_table_kept_aside()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, cap);
        QTemporaryDir tmp;
        const QString file = tmp.path() + "/unfinished-lessons.json";
        write(file, content);
        UnfinishedRows::max_file_bytes = cap;
        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, tmp.path());
        w->keep_rows(file);
        QTRY_VERIFY(!w->restoring_rows());
        QCOMPARE(w->tableWidget->rowCount(), 0);
        const QStringList aside = set_aside_beside(file);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(read(tmp.path() + "/" + aside.first()), content);
        const QString said = whole_status(*w);
        QVERIFY2(said.startsWith(QStringLiteral("未完成课程列表无法完整读取，已移到 ")) &&
                     said.contains(aside.first()),
                 qPrintable(said));

        // A new table from here on.
        UnfinishedRows::max_file_bytes = 1 << 20;
        add_lesson(*w, "微课-NEW", "/tbkt/weike/NEW.html");
        w->write_kept_rows();
        QCOMPARE(lessons_in(file), QStringList{"微课-NEW"});
        QCOMPARE(read(tmp.path() + "/" + aside.first()), content);
    }

    // Something other than a file at the table's path: refused without waiting on it, and
    // left as it is.
    void not_a_file_at_the_path_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("folder") << "folder";
    }
    void not_a_file_at_the_path()
    {
        QFETCH(QString, kind);
        QTemporaryDir tmp;
        const QString file = tmp.path() + "/unfinished-lessons.json";
        const QByteArray path = QFile::encodeName(file);
        if (kind == "fifo")
            QVERIFY(mkfifo(path.constData(), 0600) == 0);
        else
            QVERIFY(QDir().mkpath(file));
        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, tmp.path());
        // Should a reader block on the fifo, a writer releases it as the test ends.
        const struct Release {
            QByteArray path;
            ~Release()
            {
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        } release{path};
        w->show();
        w->keep_rows(file);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!w->restoring_rows(), 3000);
        QVERIFY2(whole_status(*w).contains(QStringLiteral("不是普通文件")),
                 qPrintable(whole_status(*w)));
        add_lesson(*w, "微课-NF", "/tbkt/weike/NF.html");
        w->write_kept_rows();
        struct stat st;
        QVERIFY(lstat(path.constData(), &st) == 0);
        QVERIFY(kind == "fifo" ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
        QCOMPARE(set_aside_beside(file), QStringList());
    }

    // A term's table comes back after the window is shown, in slices: the loop is never
    // held long, and the status line says so meanwhile.
    void large_table_restored_in_slices()
    {
        QTemporaryDir tmp;
        const QString file = tmp.path() + "/unfinished-lessons.json";
        UnfinishedRows table;
        table.folder = tmp.path();
        for (int i = 0; i < 10000; ++i) table.rows << row_of(QStringLiteral("L%1").arg(i));
        QVERIFY(table.save(file));
        ScriptedDialogs dialogs;
        auto w = scripted_window(dialogs, tmp.path());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QSet<QString> lines;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] { lines << w->label->text(); });
        look.start(1);
        const LoopGap gap;
        w->keep_rows(file);
        QTRY_VERIFY_WITH_TIMEOUT(!w->restoring_rows(), 100000);
        const double longest = gap.longest_own_ms();
        QCOMPARE(w->tableWidget->rowCount(), 10000);
        QCOMPARE(w->tableWidget->item(9999, 4)->text(), QStringLiteral("微课-L9999"));
        QVERIFY2(longest < 100, qPrintable(QString::number(longest)));
        bool told = false;
        for (const QString &line : lines)
            told = told || line.startsWith("正在恢复上次未完成的课程");
        QVERIFY(told);
        QCOMPARE(whole_status(*w), QStringLiteral("已恢复上次未完成的 10000 个课程 · 继续下载"));
    }

    // Changes close together are written once, as they stand at the end of the interval.
    void changes_written_together()
    {
        QTemporaryDir tmp;
        const QString file = tmp.path() + "/t.json";
        KeptSnapshot now;
        const auto change = [&now](KeptTable &table, int rows) {
            for (int i = 0; i < rows; ++i) {
                SelectedLesson lesson;
                lesson.name = QStringLiteral("微课-%1").arg(now.lessons.size());
                lesson.file_name = lesson.name;
                lesson.serial = quint64(now.lessons.size() + 1);
                now.lessons << lesson;
                table.changed();
            }
        };
        {
            // Nothing before the interval is over, however many changes.
            KeptTable waiting(file, [&now] { return now; });
            change(waiting, 200);
            QTest::qWait(200);
            QCOMPARE(waiting.writes_done(), 0);
            QVERIFY(!QFileInfo::exists(file));
        }
        // Its end writes what changed, and waits for it.
        QCOMPARE(UnfinishedRows::load(file).rows.size(), 200);
        const int interval = KeptTable::interval_ms;
        KeptTable::interval_ms = 50;
        KeptTable table(file, [&now] { return now; });
        change(table, 100);
        KeptTable::interval_ms = interval;
        QTRY_COMPARE(UnfinishedRows::load(file).rows.size(), 300);
        QCOMPARE(table.writes_done(), 1);
        // Finished rows leave the table; a flush writes at once.
        now.finished << 1 << 2;
        table.changed();
        table.flush();
        QCOMPARE(UnfinishedRows::load(file).rows.size(), 298);
        QCOMPARE(table.writes_done(), 2);
    }

private:
    FakeSite site;
    QStringList console;
};

QTEST_MAIN(TestKeptRows)
#include "tst_kept_rows.moc"
