#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/main_korvane.h"
#include "app/texts.h"
#include "download/console.h"
#include "fakesite/fake_site.h"
#include "fakesite/pages.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "loop_gap.h"
#include "site/course_site.h"
#include "window_fixture.h"

namespace {

site::LessonList list(const QString &type, const QString &stem, int count)
{
    site::LessonList l;
    l.type = type;
    for (int i = 0; i < count; ++i)
        l.insert(QStringLiteral("微课-%1%2").arg(stem).arg(i),
                 QStringLiteral("/tbkt/weike/%1%2.html").arg(stem).arg(i));
    return l;
}

QVector<pages::Lesson> lessons(const QString &stem, int count)
{
    QVector<pages::Lesson> out;
    for (int i = 0; i < count; ++i)
        out.append({QStringLiteral("%1%2").arg(stem).arg(i),
                    QStringLiteral("/tbkt/weike/%1%2.html").arg(stem).arg(i)});
    return out;
}

}  // namespace

// Whole pickers, subjects and weeks added at once, each lesson through the usual add.
class TestAddMany : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(window_reads(site)); }

    void init()
    {
        lines.clear();
        set_console_sink([this](const QString &l) { lines << l; });
        w = scripted_window(dialogs, QDir::tempPath());
        site.reset_counters();
    }

    void cleanup()
    {
        set_console_sink({});
        w.reset();
    }

    void picker_adds_every_lesson_at_once()
    {
        site::Catalogue c;
        c.set("shuxue1", list("课程名", "数", 3));
        choose_week(3, "三年级", 2, "第二周", c);
        w->btn_sx->click();
        QVERIFY(w->t);
        const QRect frame = w->t->geometry();
        const QRect table = w->t->tableWidget->geometry();
        emit w->t->tableWidget->itemClicked(w->t->tableWidget->item(1, 0));
        w->grade_name = "另一个年级";  // the picker files under its own names all the same
        w->t->tableWidget->setFocus();
        QTest::keyClick(w->t->tableWidget, Qt::Key_A, Qt::ControlModifier);

        QCOMPARE(rows(), QStringList({"三年级|第二周|数学|微课-数1", "三年级|第二周|数学|微课-数0",
                                      "三年级|第二周|数学|微课-数2"}));
        QCOMPARE(w->dict_subject.lessons().at(1).file_name,
                 QStringLiteral("三年级-第二周-数学-微课-数0"));
        // The usual add's line for the one already there; one notice for the whole add.
        QCOMPARE(lines, QStringList({"重复添加。"}));
        QVERIFY(dialogs.shown.isEmpty());
        const QString said = QStringLiteral("已添加 2 个课程。1 个已在列表中。");
        QCOMPARE(w->label->text(), said);
        QCOMPARE(w->t->statusbar->currentMessage(), "  " + said);
        QVERIFY(w->t->tableWidget->selectedItems().isEmpty());
        QCOMPARE(w->t->geometry(), frame);
        QCOMPARE(w->t->tableWidget->geometry(), table);

        // The menu entry does the same; now everything is a repeat.
        QTimer::singleShot(0, this, [] { trigger_menu_entry("全部添加"); });
        emit w->t->tableWidget->customContextMenuRequested(QPoint(5, 5));
        QCOMPARE(w->tableWidget->rowCount(), 3);
        QCOMPARE(lines.count("重复添加。"), 4);
        QCOMPARE(w->label->text(), QStringLiteral("已添加 0 个课程。3 个已在列表中。"));
    }

    void subject_menu_adds_the_chosen_weeks_subject_data()
    {
        QTest::addColumn<int>("grade");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("English of grade 4: both editions, as its picker shows them")
            << 4 << "btn_en"
            << "添加本周全部英语课程"
            << QStringList({"四年级|第二周|英语|一年级起点-微课-甲0",
                            "四年级|第二周|英语|一年级起点-微课-甲1",
                            "四年级|第二周|英语|三年级起点-微课-乙0"});
        QTest::newRow("道法 of grade 11 is 思想政治")
            << 11 << "btn_df"
            << "添加本周全部思想政治课程" << QStringList({"高中课程|第二周|思想政治|微课-政0"});
        QTest::newRow("review grade: no week")
            << 10 << "btn_sx"
            << "添加全部数学课程" << QStringList({"中考复习||数学|微课-数0"});
    }

    void subject_menu_adds_the_chosen_weeks_subject()
    {
        QFETCH(int, grade);
        QFETCH(QString, button);
        QFETCH(QString, entry);
        QFETCH(QStringList, expected);
        site::Catalogue c;
        c.set("yingyux1", list("课程名", "甲", 2));
        c.set("yingyux3", list("课程名", "乙", 1));
        c.set("zhengzhi1", list("课程名", "政", 1));
        c.set("shuxue1", list("课程名", "数", 1));
        const QStringList names = {"", "", "", "四年级",   "",        "",
                                   "", "", "", "中考复习", "高中课程"};
        if (grade == 10)
            choose_week(grade, names[grade - 1], 0, "", c);
        else
            choose_week(grade, names[grade - 1], 2, "第二周", c);
        w->subject_name = "语文";  // what a picker open now would file under
        auto *b = w->findChild<QPushButton *>(button);
        b->setEnabled(true);
        QTimer::singleShot(0, this, [entry] { trigger_menu_entry(entry); });
        emit b->customContextMenuRequested(QPoint(2, 2));
        QCOMPARE(rows(), expected);
        QVERIFY(!w->t);  // no picker opened
        QCOMPARE(w->subject_name, QStringLiteral("语文"));
        QCOMPARE(site.hits(::site::page_path(grade, 2)), 0);  // read from memory
    }

    void subject_menu_keeps_the_buttons_guard()
    {
        site::Catalogue c;
        c.set("shuxue1", list("课程名", "数", 2));
        choose_week(3, "三年级", 0, "请选择", c);
        QTimer::singleShot(0, this, [] { trigger_menu_entry("添加全部数学课程"); });
        emit w->btn_sx->customContextMenuRequested(QPoint(2, 2));
        QCOMPARE(dialogs.texts("information"), QStringList({"前先选择日期。"}));
        QCOMPARE(w->tableWidget->rowCount(), 0);
    }

    // The week under the pointer in the open list is read from the site, as choosing it would,
    // and every subject of it added; the chosen week stays chosen.
    void week_menu_reads_and_adds_another_week()
    {
        site.set_page(::site::page_path(5, 3),
                      pages::week_page({pages::subject("yuwen1", lessons("语", 2)),
                                        pages::subject("shuxue1", lessons("数", 1)),
                                        pages::subject("meishu1", lessons("美", 1))}));
        site::Catalogue chosen;
        chosen.set("shuxue1", list("课程名", "本", 1));
        choose_week(5, "五年级", 1, "第一周", chosen);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->combox_date->showPopup();
        QAbstractItemView *view = w->combox_date->view();
        QTRY_VERIFY(view->isVisible());
        const QPoint at = view->visualRect(view->model()->index(3, 0)).center();
        QTimer::singleShot(0, this, [] { trigger_menu_entry("添加“第三周”的全部课程"); });
        emit view->customContextMenuRequested(at);

        QCOMPARE(rows(),
                 QStringList({"五年级|第三周|语文|微课-语0", "五年级|第三周|语文|微课-语1",
                              "五年级|第三周|数学|微课-数0", "五年级|第三周|美术|微课-美0"}));
        QCOMPARE(site.hits(::site::page_path(5, 3)), 1);
        QCOMPARE(w->combox_index, 1);
        QCOMPARE(w->week_name, QStringLiteral("第一周"));
        QCOMPARE(w->subject.tags(), QStringList({"shuxue1"}));
        QCOMPARE(w->label->text(), QStringLiteral("已添加 4 个课程。"));

        // The chosen week, from the closed list: its catalogue in memory, no page.
        QTimer::singleShot(0, this, [] { trigger_menu_entry("添加“第一周”的全部课程"); });
        emit w->combox_date->customContextMenuRequested(QPoint(2, 2));
        QCOMPARE(w->tableWidget->rowCount(), 5);
        QCOMPARE(rows().last(), QStringLiteral("五年级|第一周|数学|微课-本0"));
        QCOMPARE(site.hits(::site::page_path(5, 1)), 0);
    }

    void week_being_read_can_be_stopped()
    {
        Reply slow;
        slow.body = pages::week_page({pages::subject("yuwen1", lessons("语", 2))});
        slow.delay_ms = 10000;
        site.set(::site::page_path(6, 2), slow);
        choose_week(6, "六年级", 1, "第一周", site::Catalogue());
        bool offered = false;
        QTimer::singleShot(50, this, [&] {
            offered = w->label->text().contains(stop_adding_link) && w->adding_lessons();
            emit w->label->linkActivated(stop_adding_link);
        });
        QElapsedTimer clock;
        clock.start();
        w->add_week_lessons(2);
        QVERIFY(offered);
        QVERIFY2(clock.elapsed() < 5000, "stop waited for the page");
        QCOMPARE(w->tableWidget->rowCount(), 0);
        QCOMPARE(w->label->text(), QStringLiteral("已停止添加：已添加 0 个课程。"));
        QVERIFY(!w->adding_lessons());
        QVERIFY(dialogs.shown.isEmpty());
    }

    // A whole term: each week's page in turn, the chosen week from memory; a stop keeps
    // what was added before it.
    void every_week_in_turn()
    {
        Reply second;  // slow enough for its progress to be seen
        second.body = pages::week_page({pages::subject("yuwen1", lessons("二", 2))});
        second.delay_ms = 300;
        site.set(::site::page_path(4, 2), second);
        Reply slow;
        slow.body = pages::week_page({pages::subject("yuwen1", lessons("三", 1))});
        slow.delay_ms = 10000;
        site.set(::site::page_path(4, 3), slow);
        site::Catalogue chosen;
        chosen.set("shuxue1", list("课程名", "一", 1));
        choose_week(4, "四年级", 1, "第一周", chosen);
        QStringList progress;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            const QString now = w->label->text();
            if (now.startsWith(QStringLiteral("正在读取")) && !progress.contains(now)) {
                progress << now;
                if (now.contains(QStringLiteral("第三周")))
                    emit w->label->linkActivated(stop_adding_link);
            }
        });
        look.start(5);
        QTimer::singleShot(0, this, [] { trigger_menu_entry("添加所有 3 周的全部课程"); });
        emit w->combox_date->customContextMenuRequested(QPoint(2, 2));
        look.stop();
        QCOMPARE(rows(), QStringList({"四年级|第一周|数学|微课-一0", "四年级|第二周|语文|微课-二0",
                                      "四年级|第二周|语文|微课-二1"}));
        QCOMPARE(progress.size(), 2);
        QVERIFY2(progress[0].startsWith(
                     QStringLiteral("正在读取“第二周”的课程（第 2/3 周，已添加 1 个）")),
                 qPrintable(progress[0]));
        QVERIFY(progress[1].contains(QStringLiteral("第 3/3 周，已添加 3 个")));
        QCOMPARE(site.hits(::site::page_path(4, 1)), 0);
        QCOMPARE(w->label->text(), QStringLiteral("已停止添加：已添加 3 个课程。"));
    }

    // A week whose page is cut off is named; the weeks after it are added all the same.
    void a_week_out_of_reach_holds_up_no_other()
    {
        Reply cut;
        cut.body = pages::week_page({pages::subject("yuwen1", lessons("二", 2))});
        cut.cut_at = 40;
        site.set(::site::page_path(3, 2), cut);
        site.set_page(::site::page_path(3, 3),
                      pages::week_page({pages::subject("yuwen1", lessons("三", 1))}));
        site::Catalogue chosen;
        chosen.set("shuxue1", list("课程名", "一", 1));
        choose_week(3, "三年级", 1, "第一周", chosen);
        QTimer::singleShot(0, this, [] { trigger_menu_entry("添加所有 3 周的全部课程"); });
        emit w->combox_date->customContextMenuRequested(QPoint(2, 2));

        QCOMPARE(rows(),
                 QStringList({"三年级|第一周|数学|微课-一0", "三年级|第三周|语文|微课-三0"}));
        QCOMPARE(w->label->text(), QStringLiteral("已添加 2 个课程。未能读取：第二周。"));
        QVERIFY(dialogs.shown.isEmpty());
    }

    // Grade 7's weeks: the same title on two pages (weeks 1 and 2), and week 1's page listed
    // again in week 3.
    void bulk_adds_and_clicks_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");  // week|lesson|page
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("repeats");  // "重复添加。" lines
        QTest::newRow("the term: one title in two weeks, one page in two weeks")
            << QStringList{"term"}
            << QStringList{"第一周|微课-甲|A1", "第一周|微课-乙|B1", "第二周|微课-甲|A2"}
            << "已添加 3 个课程。1 个已在列表中。" << 1;
        QTest::newRow("a week twice")
            << QStringList{"week 2", "week 2"} << QStringList{"第二周|微课-甲|A2"}
            << "已添加 0 个课程。1 个已在列表中。" << 1;
        QTest::newRow("a click, then the term")
            << QStringList{"click 1", "term"}
            << QStringList{"第一周|微课-甲|A1", "第一周|微课-乙|B1", "第二周|微课-甲|A2"}
            << "已添加 2 个课程。2 个已在列表中。" << 2;
        QTest::newRow("a week, then a click on its title in another week")
            << QStringList{"week 1", "click 2"}
            << QStringList{"第一周|微课-甲|A1", "第一周|微课-乙|B1"} << "已添加 2 个课程。" << 1;
    }

    void bulk_adds_and_clicks()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(QString, said);
        QFETCH(int, repeats);
        QMap<QString, ServedLesson> served;
        for (const char *id : {"A1", "A2", "B1"}) served[id] = serve_lesson(site, id, 2);
        const auto lesson = [&](const QString &title, const QString &id) {
            return pages::Lesson{title, served[id].page_path};
        };
        const QVector<QVector<pages::Lesson>> weeks = {
            {lesson("甲", "A1"), lesson("乙", "B1")}, {lesson("甲", "A2")}, {lesson("甲", "A1")}};
        for (int i = 0; i < weeks.size(); ++i)
            site.set_page(::site::page_path(7, i + 1),
                          pages::week_page({pages::subject("yuwen1", weeks[i])}));
        choose_week(7, "七年级", 0, week_placeholder, site::Catalogue());
        const QStringList week_names = {"", "第一周", "第二周", "第三周"};
        for (const QString &step : steps) {
            const int n = step.section(' ', 1).toInt();
            if (step == "term") {
                QTimer::singleShot(0, this, [] { trigger_menu_entry("添加所有 3 周的全部课程"); });
                emit w->combox_date->customContextMenuRequested(QPoint(2, 2));
            } else if (step.startsWith("week")) {
                w->add_week_lessons(n);
            } else {
                add_lesson(*w, "微课-甲", weeks[n - 1].first().href, "七年级", week_names[n],
                           "语文");
            }
        }

        QStringList got;
        QStringList files;
        for (int r = 0; r < w->tableWidget->rowCount(); ++r) {
            const SelectedLesson &entry = w->dict_subject.lessons().at(r);
            const QString id = MainKorvane::lesson_id(entry.path);
            got << w->tableWidget->item(r, 2)->text() + "|" + w->tableWidget->item(r, 4)->text() +
                       "|" + id;
            // The row and its file keep the names of their own week.
            QCOMPARE(entry.file_name,
                     QStringList({"七年级", w->tableWidget->item(r, 2)->text(), "语文", entry.name})
                         .join('-'));
            files << entry.file_name + ".mp4";
        }
        QCOMPARE(got, expected);
        QCOMPARE(w->label->text(), said);
        QCOMPARE(lines.count("重复添加。"), repeats);

        // Every row is a file of its own, with its own lesson in it.
        QTemporaryDir root;
        w->download_path = root.path();
        w->download();
        QVERIFY2(dialogs.texts("information").isEmpty(),
                 qPrintable(dialogs.texts("information").join('|')));
        const QDir grade(root.filePath("七年级"));
        QStringList on_disk = grade.entryList(QDir::Files);
        on_disk.sort();
        files.sort();
        QCOMPARE(on_disk, files);
        for (int r = 0; r < w->dict_subject.size(); ++r) {
            const SelectedLesson &entry = w->dict_subject.lessons().at(r);
            QFile f(grade.filePath(entry.file_name + ".mp4"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll() == served[MainKorvane::lesson_id(entry.path)].joined);
        }
    }

    void ten_thousand_at_once_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("added whole") << false;
        QTest::newRow("stopped part way") << true;
    }

    // Ten thousand lessons at once: the window has its turn all along, the status line tells
    // how far the add is, and its link stops it, keeping what was added before the stop.
    void ten_thousand_at_once()
    {
        QFETCH(bool, stop);
        constexpr int count = 10000;
        w->show();  // rows of a table in view cost what they cost a person
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVector<QPair<QString, QString>> many;
        for (int i = 0; i < count; ++i)
            many.append({QStringLiteral("微课-第%1课").arg(i),
                         QStringLiteral("/tbkt/weike/many%1.html").arg(i)});
        QString progress;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            if (!progress.isEmpty() || !w->label->text().startsWith(QStringLiteral("正在添加课程")))
                return;
            progress = w->label->text();
            if (stop) emit w->label->linkActivated(stop_adding_link);
        });
        look.start(1);
        double longest_ms = 0;
        QString said;
        {
            const LoopGap gap;
            said = w->add_lessons(many, {"三年级", "第一周", "数学"});
            longest_ms = gap.longest_own_ms();
        }
        look.stop();
        QVERIFY2(longest_ms <= 100, qPrintable(QString::number(longest_ms)));
        QVERIFY2(progress.contains(QStringLiteral("，共 %1 个）").arg(count)) &&
                     progress.contains(stop_adding_link),
                 qPrintable(progress));
        const int rows = w->tableWidget->rowCount();
        QCOMPARE(w->dict_subject.size(), rows);
        if (stop) {
            QVERIFY2(rows > 0 && rows < count, qPrintable(QString::number(rows)));
            QCOMPARE(said, QStringLiteral("已停止添加：已添加 %1 个课程。").arg(rows));
        } else {
            QCOMPARE(rows, count);
            QCOMPARE(said, QStringLiteral("已添加 %1 个课程。").arg(count));
        }
        QCOMPARE(w->label->text(), said);
        QVERIFY(!w->adding_lessons());
    }

private:
    void choose_week(int grade, const QString &grade_name, int index, const QString &week,
                     const site::Catalogue &catalogue)
    {
        w->grade_id = grade;
        w->grade_name = grade_name;
        w->combox_date->blockSignals(true);
        w->combox_date->clear();
        w->combox_date->addItem(week_placeholder);
        if (grade != 10 && grade != 12) w->combox_date->addItems({"第一周", "第二周", "第三周"});
        w->combox_date->setCurrentIndex(index);
        w->combox_date->blockSignals(false);
        w->combox_index = index;
        w->week_name = week;
        w->subject = catalogue;
    }

    QStringList rows() const
    {
        QStringList out;
        for (int r = 0; r < w->tableWidget->rowCount(); ++r) {
            QStringList cells;
            for (int c = 1; c <= 4; ++c) cells << w->tableWidget->item(r, c)->text();
            out << cells.join('|');
        }
        return out;
    }

    // Picks the entry of the context menu that is open now, or fails.
    static void trigger_menu_entry(const QString &text)
    {
        QMenu *menu = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())),
                                 5000);
        QAction *chosen = nullptr;
        QStringList offered;
        for (QAction *a : menu->actions()) {
            offered << a->text();
            if (a->text() == text) chosen = a;
        }
        if (!chosen || !chosen->isEnabled()) {
            menu->close();
            QFAIL(qPrintable("no entry " + text + " in " + offered.join('|')));
        }
        chosen->trigger();
        menu->close();
    }

    FakeSite site;
    ScriptedDialogs dialogs;
    QStringList lines;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestAddMany)
#include "tst_add_many.moc"
