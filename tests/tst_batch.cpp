#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>

#include "app/main_korvane.h"
#include "app/qt_dialogs.h"
#include "app/texts.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "net/limits.h"
#include "net/transfer.h"
#include "tree_fixture.h"
#include "window_fixture.h"

using Answer = Dialogs::Answer;
Q_DECLARE_METATYPE(QList<Dialogs::Answer>)

namespace {

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestBatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(window_reads(site));
        for (const QString &id : QStringList{"A", "B", "C", "D"})
            lessons[id] = serve_lesson(site, id, 3);
    }

    void init()
    {
        root.reset(new QTemporaryDir);
        QVERIFY(root->isValid());
        lines.clear();
        set_console_sink([this](const QString &l) { lines << l; });
        w = scripted_window(dialogs, root->path());
        site.reset_counters();
    }

    void cleanup() { set_console_sink({}); }

    void empty_table_makes_no_downloader()
    {
        w->btn_down->click();
        QCOMPARE(dialogs.texts("information"), QStringList({"没有课程可下载，请添加。"}));
        QCOMPARE(dialogs.shown[0].parent, static_cast<QObject *>(w->btn_down));
        QVERIFY(!dialogs.shown[0].unattended);  // before any batch: someone just clicked
        QVERIFY(!w->d);
    }

    void full_batch_of_three()
    {
        select({"A", "B", "C"});
        w->btn_down->click();
        QVERIFY(dialogs.shown.isEmpty());
        QStringList expected_record;
        for (const QString &id : QStringList{"A", "B", "C"}) {
            const QString file = root->path() + "/三年级/三年级-第一周-数学-微课-" + id + ".mp4";
            QCOMPARE(read_all(file), lessons[id].joined);
            expected_record << "三年级-第一周-数学-微课-" + id + id;
        }
        QCOMPARE(QString::fromUtf8(read_all(root->path() + "/ydown.txt")),
                 expected_record.join('\n') + '\n');
        QVERIFY(QDir(root->path() + "/cache").isEmpty());
        QCOMPARE(lines.first(), QStringLiteral("开始下载:\n三年级-第一周-数学-微课-A"));
        QCOMPARE(lines.count("分段下载完成\n开始合并文件\n"), 3);
        QCOMPARE(lines.last(), QStringLiteral("删除完成..."));
        QVERIFY(w->btn_down->isEnabled());
        QVERIFY(w->d);
    }

    void duplicate_policy_data()
    {
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QStringList>("fetched");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("YesToAll skips every recorded lesson")
            << QList<Answer>{Answer::yes_to_all} << 1 << QStringList({"D"})
            << QStringList({"跳过已下载：A", "跳过已下载：B", "跳过已下载：C"});
        QTest::newRow("Yes skips only this one")
            << QList<Answer>{Answer::yes, Answer::yes, Answer::no} << 3 << QStringList({"C", "D"})
            << QStringList({"跳过已下载：A", "跳过已下载：B", "重复下载：C"});
        QTest::newRow("No fetches again and asks again")
            << QList<Answer>{Answer::no, Answer::yes_to_all} << 2 << QStringList({"A", "D"})
            << QStringList({"重复下载：A", "跳过已下载：B", "跳过已下载：C"});
        QTest::newRow("NoToAll fetches every recorded lesson again")
            << QList<Answer>{Answer::no_to_all} << 1 << QStringList({"A", "B", "C", "D"})
            << QStringList({"重复下载：A", "重复下载：B", "重复下载：C"});
        QTest::newRow("a closed box counts as No")
            << QList<Answer>{Answer::other, Answer::other, Answer::yes} << 3
            << QStringList({"A", "B", "D"})
            << QStringList({"重复下载：A", "重复下载：B", "跳过已下载：C"});
    }

    void duplicate_policy()
    {
        QFETCH(QList<Answer>, answers);
        QFETCH(int, questions);
        QFETCH(QStringList, fetched);
        QFETCH(QStringList, notes);
        write_record("old-A\nold-B\nold-C\n");
        select({"A", "B", "C", "D"});
        dialogs.four_answers = answers;
        w->btn_down->click();
        const QStringList asked = dialogs.texts("four");
        QCOMPARE(asked.size(), questions);
        QCOMPARE(
            asked.first(),
            QStringLiteral("课程【三年级-第一周-数学-微课-A】已下载。\n    点击【Yes】跳过下载。"));
        QCOMPARE(dialogs.shown.first().title, QStringLiteral("提示"));
        QCOMPARE(dialogs.shown.first().parent, static_cast<QObject *>(w->btn_down));
        QStringList got;
        for (const QString &id : QStringList{"A", "B", "C", "D"})
            if (site.hits(lessons[id].playlist) > 0) got << id;
        QCOMPARE(got, fetched);
        QStringList printed;
        for (const QString &l : lines)
            if (l.startsWith("跳过已下载：") || l.startsWith("重复下载："))
                printed << l.section(QStringLiteral("："), 0, 0) + QStringLiteral("：") +
                               l.section(QStringLiteral("微课-"), 1);
        QCOMPARE(printed, notes);

        // The sticky answer lasts one batch only.
        dialogs.shown.clear();
        dialogs.four_answers = {Answer::yes_to_all};
        w->btn_down->click();
        QCOMPARE(dialogs.texts("four").size(), 1);
    }

    void failing_lesson_does_not_stop_the_batch_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no player script") << "script";
        QTest::newRow("playlist 404") << "playlist";
        QTest::newRow("lesson page unreachable") << "page";
        QTest::newRow("page path that changes the host") << "host";
    }

    void failing_lesson_does_not_stop_the_batch()
    {
        QFETCH(QString, fault);
        FakeSite broken_site;
        QVERIFY(broken_site.start());
        ServedLesson bad = serve_lesson(site, "BAD", 2);
        QString bad_path = bad.page_path;
        if (fault == "script")
            site.set_page(bad.page_path, "<html><script>var x = 1;</script></html>");
        else if (fault == "playlist")
            site.remove(bad.playlist);
        else if (fault == "page")
            site.remove(bad.page_path);
        else
            bad_path = "//127.0.0.1:" + QString::number(broken_site.port()) + bad.page_path;
        broken_site.set_page(bad.page_path, pages::lesson_page(site.url(bad.playlist)));

        pick("微课-A", lessons["A"].page_path);
        pick("微课-BAD", bad_path);
        pick("微课-B", lessons["B"].page_path);
        w->btn_down->click();
        QCOMPARE(dialogs.texts("information"), QStringList({"抱歉没找到下载链接。"}));
        QCOMPARE(dialogs.shown[0].parent, static_cast<QObject *>(w->btn_down));
        QVERIFY(dialogs.shown[0].unattended);
        QVERIFY(QFile::exists(root->path() + "/三年级/三年级-第一周-数学-微课-A.mp4"));
        QVERIFY(QFile::exists(root->path() + "/三年级/三年级-第一周-数学-微课-B.mp4"));
        QVERIFY(!QFile::exists(root->path() + "/三年级/三年级-第一周-数学-微课-BAD.mp4"));
        QCOMPARE(broken_site.hits(bad.page_path), 0);
        QVERIFY(w->btn_down->isEnabled());
    }

    // The real boxes, and nobody there to answer them: each counts down and answers itself.
    void nobody_there_the_batch_goes_on()
    {
        QtDialogs real;
        real.countdown = {2, 20};
        w->set_dialogs(&real);
        ServedLesson bad = serve_lesson(site, "BAD", 2);
        site.set_page(bad.page_path, "<html><script>var x = 1;</script></html>");
        write_record("old-A\nold-C\n");
        pick("微课-A", lessons["A"].page_path);
        pick("微课-BAD", bad.page_path);
        pick("微课-B", lessons["B"].page_path);
        pick("微课-C", lessons["C"].page_path);
        QStringList boxes;  // each box's text with the line below it when it came up
        QElapsedTimer open_for;
        bool stuck = false;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) return;
            if (!boxes.isEmpty() && boxes.last().startsWith(box->text() + " | ")) {
                // A box that never answers itself fails here rather than hanging the test.
                if (open_for.elapsed() > 5000) {
                    stuck = true;
                    box->done(QMessageBox::Cancel);
                }
                return;
            }
            open_for.start();
            boxes << box->text() + " | " + (box->checkBox() ? box->checkBox()->text() : QString());
        });
        look.start(5);
        w->btn_down->click();
        look.stop();
        QVERIFY(!stuck);
        QCOMPARE(
            boxes,
            QStringList({"课程【三年级-第一周-数学-微课-A】已下载。\n    点击【Yes】跳过下载。 | "
                         "2 秒后自动继续",
                         "抱歉没找到下载链接。 | 2 秒后自动继续"}));
        // One wait for the batch: the countdown's skip holds for C too, with its own line.
        QVERIFY(lines.contains("跳过已下载：三年级-第一周-数学-微课-A"));
        QVERIFY(lines.contains("跳过已下载：三年级-第一周-数学-微课-C"));
        QCOMPARE(site.hits(lessons["A"].playlist), 0);
        QCOMPARE(site.hits(lessons["C"].playlist), 0);
        QCOMPARE(read_all(root->path() + "/三年级/三年级-第一周-数学-微课-B.mp4"),
                 lessons["B"].joined);
        const QString summary = whole_status(*w);
        QVERIFY2(summary.startsWith(QStringLiteral("下载结束：已下载 1 个")) &&
                     summary.contains(QStringLiteral("跳过 2 个，失败 1 个")),
                 qPrintable(summary));
        // Once the batch is over, a box waits for a person again.
        QVERIFY(!real.unattended());
        w->set_dialogs(nullptr);
    }

    void boxes_a_person_opens_wait_for_them_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::newRow("the stop question") << "stop"
                                           << "要停止下载吗？";
        QTest::newRow("the clear question") << "clear"
                                            << "将清空所选课程";
        QTest::newRow("a subject button's guard") << "guard"
                                                  << "前先选择日期。";
    }

    // While a batch runs, a box a person opened waits for them as it would outside a batch;
    // the batch's own boxes count down.
    void boxes_a_person_opens_wait_for_them()
    {
        QFETCH(QString, action);
        QFETCH(QString, text);
        const ServedLesson slow_lesson = serve_lesson(site, "SLOW", 2);
        Reply slow;
        slow.body = pages::lesson_page(site.url(slow_lesson.playlist));
        slow.delay_ms = 400;
        site.set(slow_lesson.page_path, slow);
        ServedLesson bad = serve_lesson(site, "BAD", 2);
        site.set_page(bad.page_path, "<html><script>var x = 1;</script></html>");
        pick("微课-SLOW", slow_lesson.page_path);
        pick("微课-BAD", bad.page_path);
        w->grade_id = 3;
        w->combox_index = 0;
        QTimer::singleShot(100, this, [&] {
            QVERIFY(w->batch_running());
            if (action == "stop")
                w->btn_down->click();
            else if (action == "clear")
                w->btn_qk->click();
            else
                w->btn_sx->click();
        });
        w->btn_down->click();
        QTRY_VERIFY(!w->batch_running());
        QStringList heard;
        for (const ScriptedDialogs::Shown &box : dialogs.shown)
            heard << box.text + (box.unattended ? " | counts down" : " | waits");
        QCOMPARE(heard, QStringList({text + " | waits", "抱歉没找到下载链接。 | counts down"}));
    }

    void opening_line_names_the_folder_data()
    {
        QTest::addColumn<QString>("field");  // what the folder field holds; "<root>": the folder
        QTest::addColumn<QString>("note");
        QTest::newRow("the folder browsed") << "<root>"
                                            << "";
        QTest::newRow("another folder typed, not browsed") << "/srv/elsewhere"
                                                           << "（按“浏览”使用输入的文件夹）";
        QTest::newRow("an empty field") << ""
                                        << "";
    }

    // The first status line of a batch says where its files go, and how to use a folder typed
    // into the field instead.
    void opening_line_names_the_folder()
    {
        QFETCH(QString, field);
        QFETCH(QString, note);
        w->le_dz->setText(field == "<root>" ? root->path() : field);
        select({"A"});
        QString opening;
        QString visible;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            if (!opening.isEmpty() || !w->label->text().startsWith(QStringLiteral("正在下载 1/1")))
                return;
            opening = whole_status(*w);
            visible = w->label->text();
        });
        look.start(0);
        w->btn_down->click();
        look.stop();
        QCOMPARE(opening, QStringLiteral("正在下载 1/1 · 保存到：") +
                              MainKorvane::display_path(root->path()) + note);
        // Where the line is full, the folder gives way, not what is said after it.
        QVERIFY2(visible.endsWith(note.toHtmlEscaped()), qPrintable(visible));
        QVERIFY(QFile::exists(root->path() + "/三年级/三年级-第一周-数学-微课-A.mp4"));
    }

    // The summary of a batch with failures offers to run just those again.
    void failed_lessons_run_again_from_the_summary()
    {
        ServedLesson bad = serve_lesson(site, "BAD", 2);
        const QByteArray playlist = pages::media_playlist({"seg0.ts", "seg1.ts"});
        site.remove(bad.playlist);
        select({"A"});
        pick("微课-BAD", bad.page_path);
        select({"B"});
        w->btn_down->click();
        QVERIFY(whole_status(*w).contains(QStringLiteral("失败 1 个")));
        QVERIFY2(w->label->text().contains(
                     QStringLiteral("<a href=\"%1\">重试失败的课程</a>").arg(retry_link)),
                 qPrintable(w->label->text()));

        site.set_file(bad.playlist, playlist, "application/vnd.apple.mpegurl");
        dialogs.shown.clear();
        emit w->label->linkActivated(retry_link);
        QVERIFY(dialogs.shown.isEmpty());
        QCOMPARE(read_all(root->path() + "/三年级/三年级-第一周-数学-微课-BAD.mp4"), bad.joined);
        QCOMPARE(site.hits(lessons["A"].playlist), 1);
        QCOMPARE(site.hits(lessons["B"].playlist), 1);
        QVERIFY(w->label->text().startsWith(QStringLiteral("下载结束：已下载 1 个")));
        QVERIFY(whole_status(*w).contains(QStringLiteral("失败 0 个")));
        QVERIFY(!w->label->text().contains(retry_link));
        QCOMPARE(w->tableWidget->rowCount(), 3);

        // A failed row deleted meanwhile is not fetched behind the user's back.
        site.remove(bad.playlist);
        w->btn_down->click();  // A and B asked about (No: fetched again), BAD fails again
        QVERIFY(w->label->text().contains(retry_link));
        qobject_cast<QPushButton *>(w->tableWidget->cellWidget(1, 0))->click();
        const int hits = site.hits(bad.page_path);
        emit w->label->linkActivated(retry_link);
        QCOMPARE(site.hits(bad.page_path), hits);
        QCOMPARE(w->label->text(), QStringLiteral("失败的课程已不在列表中。"));
    }

    // Each retry runs the failures of the batch just ended, each once: a lesson mended
    // meanwhile is not fetched again, and a lesson that timed out is among them.
    void each_retry_runs_the_last_failures_once()
    {
        struct Limits {
            const net::Limits before = net::limits();
            ~Limits() { net::set_limits(before); }
        } limits;
        net::Limits quick = limits.before;
        quick.stall_ms = 200;
        net::set_limits(quick);
        ServedLesson x = serve_lesson(site, "X", 2);
        ServedLesson t = serve_lesson(site, "T", 2);
        ServedLesson y = serve_lesson(site, "Y", 2);
        const QByteArray playlist = pages::media_playlist({"seg0.ts", "seg1.ts"});
        site.remove(x.playlist);
        site.remove(y.playlist);
        Reply stalled;  // every attempt the lesson makes times out
        stalled.body = read_all_served(t.segments[1]);
        stalled.content_type = "video/mp2t";
        stalled.stall_first = 1000;
        stalled.stall_ms = 2000;
        site.set(t.segments[1], stalled);
        select({"A"});
        pick("微课-X", x.page_path);
        pick("微课-T", t.page_path);
        pick("微课-Y", y.page_path);
        w->btn_down->click();
        QVERIFY2(whole_status(*w).contains(QStringLiteral("失败 3 个")),
                 qPrintable(whole_status(*w)));
        QVERIFY(w->tableWidget->item(2, 4)->toolTip().endsWith(QStringLiteral("已重试多次")));

        site.set_file(x.playlist, playlist, "application/vnd.apple.mpegurl");
        site.set_file(t.segments[1], stalled.body, "video/mp2t");
        const auto retry = [&] {
            site.reset_counters();
            emit w->label->linkActivated(retry_link);
            return QVector<int>{site.hits(lessons["A"].page_path), site.hits(x.page_path),
                                site.hits(t.page_path), site.hits(y.page_path)};
        };
        QCOMPARE(retry(), QVector<int>({0, 1, 1, 1}));
        QCOMPARE(read_all(root->path() + "/三年级/三年级-第一周-数学-微课-X.mp4"), x.joined);
        QCOMPARE(read_all(root->path() + "/三年级/三年级-第一周-数学-微课-T.mp4"), t.joined);
        QVERIFY(whole_status(*w).contains(QStringLiteral("失败 1 个")));
        QCOMPARE(retry(), QVector<int>({0, 0, 0, 1}));
        QVERIFY(whole_status(*w).contains(QStringLiteral("失败 1 个")));
    }

    void start_button_and_selection_changes_during_a_batch()
    {
        Reply slow;
        slow.body = read_segment("A", 0);
        slow.content_type = "video/mp2t";
        slow.delay_ms = 600;
        site.set(lessons["A"].segments[0], slow);
        site.set_page("/tbkt/tbktxx41/index.html", pages::grade_page({"w1"}));
        select({"A", "B", "C"});

        bool stop_offered = false;
        QTimer::singleShot(200, this, [&] {
            stop_offered = w->btn_down->isEnabled() && w->btn_down->text() == "停止下载";
            w->download();  // a second start only offers to stop, answered No
            qobject_cast<QPushButton *>(w->tableWidget->cellWidget(2, 0))->click();  // C
            w->radio_4->click();                                                     // grade 4
            w->down_subject("微课-D", lessons["D"].page_path);  // waits for the next batch
        });
        w->btn_down->click();
        site.set_file(lessons["A"].segments[0], slow.body, "video/mp2t");

        QVERIFY(stop_offered);
        QVERIFY(w->btn_down->isEnabled());
        QCOMPARE(dialogs.texts("yes_no"), QStringList({"要停止下载吗？"}));
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(site.hits(lessons["A"].playlist), 1);
        QCOMPARE(site.hits(lessons["C"].playlist), 0);
        QCOMPARE(site.hits(lessons["D"].playlist), 0);
        // Both were added under grade 3: choosing grade 4 meanwhile moves neither.
        QVERIFY(QFile::exists(root->path() + "/三年级/三年级-第一周-数学-微课-A.mp4"));
        QVERIFY(QFile::exists(root->path() + "/三年级/三年级-第一周-数学-微课-B.mp4"));
        QVERIFY(!QDir(root->path() + "/四年级").exists());
        QCOMPARE(w->dict_subject.size(), 3);
    }

    void missing_download_folder_is_created()
    {
        w->download_path = root->path() + "/new/deeper";
        select({"A"});
        w->btn_down->click();
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(QFile::exists(w->download_path + "/三年级/三年级-第一周-数学-微课-A.mp4"));
    }

    void record_in_another_encoding_still_counts()
    {
        write_record(QByteArray("\xb8\xdf\xd6\xd0-A\n\xff\xfe", 8));
        select({"A"});
        dialogs.four_answers = {Answer::yes};
        w->btn_down->click();
        QCOMPARE(dialogs.texts("four").size(), 1);
        QVERIFY(dialogs.texts("information").isEmpty());
        QCOMPARE(site.hits(lessons["A"].playlist), 0);
    }

    void empty_lesson_id_counts_as_recorded()
    {
        site.set_page("/tbkt/weike/dir/", pages::lesson_page(site.url(lessons["A"].playlist)));
        write_record("");
        pick("微课-dir", "/tbkt/weike/dir/");
        dialogs.four_answers = {Answer::yes};
        w->btn_down->click();
        QCOMPARE(dialogs.texts("four").size(), 1);
    }

    // The next lesson's page and playlist come while a lesson's last segment is on its way,
    // and what the user and the files see is what one lesson after another gives.
    void lessons_overlapped_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("asked");      // of the others, while the first's last is held
        QTest::addColumn<QStringList>("saved");  // of the three, in record order
        QTest::newRow("the second fails in its last segment")
            << "fails"
            << "page+list+segment+third's page" << QStringList({"1", "3"});
        QTest::newRow("stopped in the first") << "stop"
                                              << "page+list+segment+third's page" << QStringList();
        QTest::newRow("a recorded lesson between two new ones") << "recorded"
                                                                << "" << QStringList({"1", "3"});
        // What fails ahead is asked for again in turn, as it would have been anyway.
        QTest::newRow("the second's page fails once") << "page"
                                                      << "page" << QStringList({"1", "2", "3"});
        QTest::newRow("the second's playlist fails once")
            << "list"
            << "page+list" << QStringList({"1", "2", "3"});
        QTest::newRow("the second's first segment fails once")
            << "segment"
            << "page+list+segment+third's page" << QStringList({"1", "2", "3"});
        // Only fetching ahead holds a segment to a bound of its own.
        QTest::newRow("the second's segments exceed what is held ahead")
            << "large"
            << "page+list+segment+third's page" << QStringList({"1", "2", "3"});
    }

    void lessons_overlapped()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, asked);
        QFETCH(QStringList, saved);
        QVector<ServedLesson> three;
        for (int i = 1; i <= 3; ++i) three << serve_lesson(site, scenario + QString::number(i), 3);
        if (scenario == "fails") site.remove(three[1].segments.last());
        if (scenario == "page" || scenario == "list" || scenario == "segment") {
            const QString path = scenario == "page"   ? three[1].page_path
                                 : scenario == "list" ? three[1].playlist
                                                      : three[1].segments[0];
            Reply once;  // counted again from each run's start
            once.body = read_all_served(path);
            if (scenario == "list") once.content_type = "application/vnd.apple.mpegurl";
            if (scenario == "segment") once.content_type = "video/mp2t";
            once.status = 503;
            once.status_first = 1;
            site.set(path, once);
        }
        QString asked_ahead;
        const Overlap ahead = run_three(scenario, three, true, &asked_ahead);
        // Only a lesson whose question is still to come waits for its turn.
        QCOMPARE(asked_ahead, asked);
        QString asked_one_by_one;
        const Overlap one_by_one = run_three(scenario, three, false, &asked_one_by_one);
        QCOMPARE(asked_one_by_one, QString());

        QCOMPARE(ahead.console, one_by_one.console);
        QCOMPARE(ahead.files.keys(), one_by_one.files.keys());
        QCOMPARE(ahead.files, one_by_one.files);
        QString record = scenario == "recorded" ? "old-recorded2\n" : "";
        for (const QString &n : saved)
            record += "三年级-第一周-数学-微课-" + scenario + n + scenario + n + "\n";
        QCOMPARE(QString::fromUtf8(ahead.files.value("ydown.txt")), record);
        for (int i = 1; i <= 3; ++i) {
            const QString n = QString::number(i);
            const QString file = "三年级/三年级-第一周-数学-微课-" + scenario + n + ".mp4";
            QCOMPARE(ahead.files.value(file), saved.contains(n) ? three[i - 1].joined : "");
        }
    }

private:
    struct Overlap {
        QStringList console;  // the boxes in their places among the lines
        QMap<QString, QByteArray> files;
    };

    // Three lessons in a batch of a window of their own, the first one's last segment held
    // until the second's page, playlist and first segment and the third's page have been
    // asked for, or for long enough to see that they are not. asked: what of them was asked
    // for meanwhile.
    Overlap run_three(const QString &scenario, const QVector<ServedLesson> &three, bool ahead,
                      QString *asked)
    {
        struct Limits {
            const net::Limits before = net::limits();
            ~Limits() { net::set_limits(before); }
        } limits;
        net::Limits l = limits.before;
        l.next_lesson_ahead = ahead;
        l.server_error_first_pause_ms = 20;
        if (scenario == "large") l.next_lesson_ahead_bytes = 16;
        net::set_limits(l);
        site.reset_counters();
        QTemporaryDir dir;
        std::unique_ptr<MainKorvane> window = scripted_window(dialogs, dir.path());
        lines.clear();
        dialogs.on_show = [this] { lines << "box: " + dialogs.shown.last().text; };
        if (scenario == "recorded") {
            QFile record(dir.path() + "/ydown.txt");
            if (!record.open(QIODevice::WriteOnly)) return {};
            record.write("old-" + three[1].id.toUtf8() + "\n");
            record.close();
            dialogs.four_answers = {Answer::yes};
        }
        for (const ServedLesson &lesson : three)
            add_lesson(*window, "微课-" + lesson.id, lesson.page_path);
        const QString last = three[0].segments.last();
        Reply held;
        held.body = read_all_served(last);
        held.content_type = "video/mp2t";
        held.held = true;
        site.set(last, held);
        QElapsedTimer since;
        QTimer watch;
        // The held segment's own line is out once every earlier segment is in: the stop comes
        // at the same point in both runs, and a late request of the run before counts for
        // nothing.
        const QString last_line =
            QStringLiteral("正在下载第%1个分段").arg(three[0].segments.size());
        connect(&watch, &QTimer::timeout, this, [&] {
            if (site.hits(last) == 0 || !lines.contains(last_line)) return;
            if (!since.isValid()) since.start();
            QStringList seen;
            if (site.hits(three[1].page_path) > 0) seen << "page";
            if (site.hits(three[1].playlist) > 0) seen << "list";
            if (site.hits(three[1].segments[0]) > 0) seen << "segment";
            if (site.hits(three[2].page_path) > 0) seen << "third's page";
            *asked = seen.join('+');
            // Long enough for a look-ahead to show itself, on a loaded machine too.
            if (ahead && seen.size() < 4 && since.elapsed() < 2000) return;
            watch.stop();
            if (scenario == "stop") {
                dialogs.yes_no_answers = {true};
                window->btn_down->click();
            }
            site.release(last);
        });
        watch.start(5);
        window->btn_down->click();
        watch.stop();
        site.release(last);
        dialogs.on_show = nullptr;
        QMap<QString, QByteArray> files = tree_fixture::snapshot(dir.path());
        // The kept segments' list names them as they came, and segments in flight together
        // come in any order.
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (!it.key().endsWith("/" + kept_list_name)) continue;
            QList<QByteArray> kept = it.value().split('\n');
            std::sort(kept.begin() + 1, kept.end());
            it.value() = kept.join('\n');
        }
        return {lines, files};
    }

    void pick(const QString &name, const QString &path) { add_lesson(*w, name, path); }
    void select(const QStringList &ids)
    {
        for (const QString &id : ids) pick("微课-" + id, lessons[id].page_path);
    }
    QByteArray read_all_served(const QString &path)
    {
        const net::Result r = net::get_page(site.url(path));
        return r.body;
    }
    void write_record(const QByteArray &bytes)
    {
        QFile f(root->path() + "/ydown.txt");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read_segment(const QString &id, int i)
    {
        const QByteArray all = lessons[id].joined;
        const int size = all.size() / 3;
        return all.mid(i * size, size);
    }

    FakeSite site;
    QMap<QString, ServedLesson> lessons;
    std::unique_ptr<QTemporaryDir> root;
    QStringList lines;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestBatch)
#include "tst_batch.moc"
