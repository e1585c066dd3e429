#include "app/main_korvane.h"
#include "fakesite/scripted_dialogs.h"

#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

namespace {

site::LessonList list(const QString &type, int count, const QString &stem = QStringLiteral("课"))
{
    site::LessonList l;
    l.type = type;
    for (int i = 0; i < count; ++i)
        l.insert(QStringLiteral("微课-") + stem + QString::number(i),
                 QStringLiteral("/weike/") + stem + QString::number(i) + ".html");
    return l;
}

QStringList headings(const two *t)
{
    QStringList out;
    for (int c = 0; c < t->tableWidget->columnCount(); ++c) {
        const QTableWidgetItem *h = t->tableWidget->horizontalHeaderItem(c);
        out << (h ? h->text() : QString());
    }
    return out;
}

}  // namespace

class TestSubjectChoice : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        w = std::make_unique<MainKorvane>();
        dialogs = ScriptedDialogs();
        w->set_dialogs(&dialogs);
    }

    void guard_data()
    {
        QTest::addColumn<int>("grade");
        QTest::addColumn<int>("week");
        QTest::addColumn<QString>("message");
        QTest::newRow("no grade") << 0 << 0 << QStringLiteral("前先选择年级。");
        QTest::newRow("grade 3 on the placeholder") << 3 << 0 << QStringLiteral("前先选择日期。");
        QTest::newRow("grade 11 on the placeholder") << 11 << 0 << QStringLiteral("前先选择日期。");
        QTest::newRow("grade 12 with an empty week list") << 12 << -1 << QStringLiteral("前先选择日期。");
        QTest::newRow("grade 10 on the placeholder opens") << 10 << 0 << QString();
        QTest::newRow("grade 5 with a week opens") << 5 << 2 << QString();
    }

    void guard()
    {
        QFETCH(int, grade);
        QFETCH(int, week);
        QFETCH(QString, message);
        w->grade_id = grade;
        w->grade_name = QStringLiteral("年级");
        w->combox_index = week;
        site::Catalogue c;
        c.set("shuxue1", list("课程名", 2));
        w->subject = c;
        w->btn_sx->click();
        if (message.isEmpty()) {
            QVERIFY(dialogs.shown.isEmpty());
            QVERIFY(w->t);
        } else {
            QCOMPARE(dialogs.texts("information"), QStringList({message}));
            QCOMPARE(dialogs.shown[0].title, QStringLiteral("提示"));
            QVERIFY(!w->t);
            QVERIFY(w->subject_name.isEmpty());
        }
    }

    void shapes_and_sizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("heads");
        QTest::newRow("one list of 12") << "one" << 1 << 12 << QSize(300, 490) << QStringList({"课程名"});
        QTest::newRow("two lists of 15 and 20") << "two" << 2 << 20 << QSize(600, 770)
                                                << QStringList({"上册", "下册"});
        QTest::newRow("one empty list") << "empty" << 1 << 0 << QSize(300, 70) << QStringList({"课程名"});
        QTest::newRow("three lists show the first two") << "three" << 2 << 4 << QSize(600, 210)
                                                        << QStringList({"a", "b"});
        QTest::newRow("a sequence of one list") << "single" << 1 << 3 << QSize(300, 175)
                                                << QStringList({"only"});
    }

    void shapes_and_sizes()
    {
        QFETCH(QString, name);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(QSize, size);
        QFETCH(QStringList, heads);
        site::Catalogue c;
        if (name == "one")
            c.set("shuxue1", list("课程名", 12));
        else if (name == "two")
            c.set("shuxue1", site::LessonSequence{list("上册", 15, "a"), list("下册", 20, "b")});
        else if (name == "empty")
            c.set("shuxue1", list("课程名", 0));
        else if (name == "three")
            c.set("shuxue1", site::LessonSequence{list("a", 4, "a"), list("b", 1, "b"), list("c", 9, "c")});
        else
            c.set("shuxue1", site::LessonSequence{list("only", 3)});
        w->subject = c;
        w->grade_id = 4;
        w->grade_name = QStringLiteral("四年级");
        w->combox_index = 1;
        w->week_name = QStringLiteral("第一周");
        w->btn_sx->click();
        QVERIFY(w->t);
        QCOMPARE(w->t->tableWidget->columnCount(), columns);
        QCOMPARE(w->t->tableWidget->rowCount(), rows);
        QCOMPARE(w->t->size(), size);
        QCOMPARE(headings(w->t.get()), heads);
        QCOMPARE(w->t->windowTitle(), QStringLiteral("四年级-第一周-数学"));
        QVERIFY(w->t->isVisible());
        // Cells carry title#path; lists keep catalogue order.
        if (rows > 0) {
            const QString stem = name == "two" || name == "three" ? "a" : "课";
            QCOMPARE(w->t->tableWidget->item(0, 0)->text(),
                     "微课-" + stem + "0#/weike/" + stem + "0.html");
        }
        if (name == "two") {
            QVERIFY(!w->t->tableWidget->item(15, 0));
            QVERIFY(w->t->tableWidget->item(19, 1));
        }
    }

    void english_two_editions_data()
    {
        QTest::addColumn<int>("grade");
        QTest::addColumn<bool>("second_present");
        QTest::addColumn<QStringList>("heads");
        QTest::newRow("grade 2: one edition") << 2 << true << QStringList({"英语一"});
        QTest::newRow("grade 3: two editions") << 3 << true << QStringList({"一年级起点", "三年级起点"});
        QTest::newRow("grade 6: two editions") << 6 << true << QStringList({"一年级起点", "三年级起点"});
        QTest::newRow("grade 5 without yingyux3 shows what there is") << 5 << false << QStringList({"英语一"});
    }

    void english_two_editions()
    {
        QFETCH(int, grade);
        QFETCH(bool, second_present);
        QFETCH(QStringList, heads);
        site::Catalogue c;
        c.set("yingyux1", list("英语一", 3, "x"));
        if (second_present)
            c.set("yingyux3", list("英语三", 5, "y"));
        w->subject = c;
        w->grade_id = grade;
        w->combox_index = 1;
        w->week_name = "w";
        w->btn_en->click();
        QVERIFY(w->t);
        QCOMPARE(headings(w->t.get()), heads);
        QCOMPARE(w->t->tableWidget->rowCount(), heads.size() == 2 ? 5 : 3);
        if (heads.size() == 2) {
            QVERIFY(!w->t->tableWidget->item(3, 0));
            QCOMPARE(w->t->tableWidget->item(4, 1)->text(), QStringLiteral("微课-y4#/weike/y4.html"));
        }
    }

    void tags_and_names_by_grade_data()
    {
        QTest::addColumn<int>("grade");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("name");
        QTest::newRow("morality at grade 10") << 10 << "btn_df" << "daode1" << "道德与法治";
        QTest::newRow("morality at grade 11") << 11 << "btn_df" << "zhengzhi1" << "思想政治";
        QTest::newRow("morality at grade 12") << 12 << "btn_df" << "zhengzhi1" << "思想政治";
        QTest::newRow("English at grade 7") << 7 << "btn_en" << "yingyu1" << "英语";
        QTest::newRow("English at grade 6") << 6 << "btn_en" << "yingyux1" << "英语";
    }

    void tags_and_names_by_grade()
    {
        QFETCH(int, grade);
        QFETCH(QString, button);
        QFETCH(QString, tag);
        QFETCH(QString, name);
        site::Catalogue c;
        c.set(tag, list("课程名", 2, tag));
        w->subject = c;
        w->grade_id = grade;
        w->grade_name = "G";
        w->combox_index = 0;
        w->week_name = QStringLiteral("请选择");
        if (grade != 10 && grade != 12)
            w->combox_index = 1;
        w->findChild<QPushButton *>(button)->click();
        QVERIFY(w->t);
        QCOMPARE(w->subject_name, name);
        QCOMPARE(w->t->tableWidget->item(0, 0)->text().section('#', 1), "/weike/" + tag + "0.html");
        // A placeholder week text is emptied and left out of the title.
        QCOMPARE(w->week_name, QString());
        QCOMPARE(w->t->windowTitle(), "G-" + name);
    }

    void missing_subject_says_so()
    {
        w->grade_id = 8;
        w->combox_index = 1;
        w->subject = site::Catalogue();
        w->btn_en->click();
        QVERIFY(!w->t);
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].title, QStringLiteral("提示"));
        site::Catalogue c;
        c.set("wuli1", site::LessonSequence{});
        w->subject = c;
        w->btn_wl->click();
        QVERIFY(!w->t);
        QCOMPARE(dialogs.shown.size(), 2);
    }

    void second_picker_replaces_the_first_and_catalogue_stays()
    {
        site::Catalogue c;
        c.set("shuxue1", list("课程名", 2));
        c.set("yuwen1", list("课程名", 3));
        w->subject = c;
        w->grade_id = 10;
        w->combox_index = 0;
        w->btn_sx->click();
        QPointer<two> first = w->t.get();
        QVERIFY(first && first->isVisible());
        w->btn_yw->click();
        QVERIFY(first.isNull());
        QCOMPARE(w->t->tableWidget->rowCount(), 3);
        w->btn_yw->click();
        QCOMPARE(w->t->tableWidget->rowCount(), 3);
        QCOMPARE(w->t->tableWidget->item(2, 0)->text(), QStringLiteral("微课-课2#/weike/课2.html"));
        QCOMPARE(w->subject.tags(), QStringList({"shuxue1", "yuwen1"}));
    }

    void picker_click_reaches_the_selection()
    {
        site::Catalogue c;
        c.set("shuxue1", list("课程名", 2));
        w->subject = c;
        w->grade_id = 10;
        w->grade_name = QStringLiteral("中考复习");
        w->btn_sx->click();
        QTableWidgetItem *cell = w->t->tableWidget->item(1, 0);
        emit w->t->tableWidget->itemClicked(cell);
        QCOMPARE(w->tableWidget->rowCount(), 1);
        QCOMPARE(w->tableWidget->item(0, 4)->text(), QStringLiteral("微课-课1"));
        QCOMPARE(w->dict_subject.lessons().at(0).path, QStringLiteral("/weike/课1.html"));
    }

private:
    ScriptedDialogs dialogs;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestSubjectChoice)
#include "tst_subject_choice.moc"
