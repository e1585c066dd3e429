// The window as assistive tools see it through Qt's accessibility interfaces: what each
// control is heard as, and every mouse action done through an accessible action. The events
// that announce changes need a live accessibility bus: tests/atspi hears them there.
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/pages.h"
#include "fakesite/scripted_dialogs.h"
#include "fakesite/stream_fixture.h"
#include "ui/two.h"
#include "window_fixture.h"

namespace {

QAccessibleInterface *iface_of(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// An accessible action, as an assistive tool calls it.
void act(QAccessibleInterface *iface, const QString &action)
{
    QVERIFY(iface);
    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY2(actions && actions->actionNames().contains(action),
             qPrintable(iface->text(QAccessible::Name) + " offers no " + action));
    actions->doAction(action);
}

QAccessibleInterface *child_named(QAccessibleInterface *parent, QAccessible::Role role,
                                  const QString &name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        QAccessibleInterface *c = parent->child(i);
        if (!c) continue;
        if (c->role() == role && c->text(QAccessible::Name) == name) return c;
        if (QAccessibleInterface *deeper = child_named(c, role, name)) return deeper;
    }
    return nullptr;
}

const QString grade3 = QStringLiteral("/tbkt/tbktxx31/index.html");
const QString grade3_week2 = QStringLiteral("/tbkt/tbktxx32/index.html");

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(window_reads(site));
        set_console_sink([](const QString &) {});
        site.set_page(grade3, pages::grade_page({"第一周", "第二周"}));
        site.set_page(
            grade3_week2,
            pages::week_page({pages::subject("shuxue1", {{"加法", "/tbkt/weike/a.html"}})}));
    }

    void init()
    {
        site.reset_counters();
        root.reset(new QTemporaryDir);
        QVERIFY(root->isValid());
        w = scripted_window(dialogs, root->path());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void cleanup() { w.reset(); }

    void controls_are_heard_by_their_labels_data()
    {
        QTest::addColumn<QString>("object");  // object name; "label" is the status line
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("labelled_by");  // a label that names it, when it has one

        QTest::newRow("primary grades") << "gbox_xd_xx" << int(QAccessible::Grouping) << "小学"
                                        << "";
        QTest::newRow("junior grades") << "gbox_xd_cz" << int(QAccessible::Grouping) << "初中"
                                       << "";
        QTest::newRow("junior exam") << "gbox_xd_gz_2" << int(QAccessible::Grouping) << "中考"
                                     << "";
        QTest::newRow("senior grades") << "gbox_xd_gz" << int(QAccessible::Grouping) << "高中"
                                       << "";
        QTest::newRow("the box of all grades") << "gbox_xd" << int(QAccessible::Grouping) << "学段"
                                               << "";
        QTest::newRow("a grade") << "radio_3" << int(QAccessible::RadioButton) << "三年级"
                                 << "";
        QTest::newRow("grade on radio_13")
            << "radio_13" << int(QAccessible::RadioButton) << "中考复习"
            << "";
        QTest::newRow("folder field by its label")
            << "le_dz" << int(QAccessible::EditableText) << "保存地址："
            << "保存地址：";
        // On Linux Qt names a combo box by its value, its label coming as the relation; on
        // Windows by its label, as screen readers there expect, the value read apart.
#ifdef _WIN32
        QTest::newRow("week list by its label")
            << "combox_date" << int(QAccessible::ComboBox) << "日期选择："
            << "日期选择：";
#else
        QTest::newRow("week list by its label")
            << "combox_date" << int(QAccessible::ComboBox) << "请选择"
            << "日期选择：";
#endif
        QTest::newRow("folder browse button") << "btn_dz" << int(QAccessible::Button) << "浏览"
                                              << "";
        QTest::newRow("a subject") << "btn_sx" << int(QAccessible::Button) << "数学"
                                   << "";
        QTest::newRow("clear") << "btn_qk" << int(QAccessible::Button) << "清空选项"
                               << "";
        QTest::newRow("start") << "btn_down" << int(QAccessible::Button) << "开始下载"
                               << "";
        QTest::newRow("selected lessons") << "tableWidget" << int(QAccessible::Table) << "已选课程"
                                          << "";
        QTest::newRow("status line") << "label" << int(QAccessible::StaticText) << "欢迎使用~！"
                                     << "";
    }

    void controls_are_heard_by_their_labels()
    {
        QFETCH(QString, object);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QString, labelled_by);
        QObject *o = object == "label" ? w->label : w->findChild<QObject *>(object);
        QVERIFY(o);
        QAccessibleInterface *iface = iface_of(o);
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        if (labelled_by.isEmpty()) return;
        QStringList labels;
        for (const auto &relation : iface->relations(QAccessible::Label))
            labels << relation.first->text(QAccessible::Name);
        QVERIFY2(labels.contains(labelled_by), qPrintable(labels.join('|')));
        // A field with a label of its own is not named by its group's title too.
        if (role == QAccessible::EditableText) QCOMPARE(labels, QStringList(labelled_by));
    }

    void grade_loads_once_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Toggle of an assistive tool") << "toggle";
        QTest::newRow("Press of an assistive tool") << "press";
        QTest::newRow("click, which toggles as well") << "click";
        QTest::newRow("keyboard: Space") << "space";
    }

    // Any way of choosing a grade reads its page, and only once.
    void grade_loads_once()
    {
        QFETCH(QString, how);
        if (how == "toggle")
            act(iface_of(w->radio_3), QAccessibleActionInterface::toggleAction());
        else if (how == "press")
            act(iface_of(w->radio_3), QAccessibleActionInterface::pressAction());
        else if (how == "click")
            w->radio_3->click();
        else
            QTest::keyClick(w->radio_3, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(w->combox_date->count(), 3, 10000);
        QCOMPARE(w->grade_id, 3);
        QVERIFY(iface_of(w->radio_3)->state().checked);
        // What was queued behind the choice has run.
        QTest::qWait(50);
        QCOMPARE(site.hits(grade3), 1);
        QVERIFY(dialogs.shown.isEmpty());
        // A Toggle of the grade already chosen changes nothing.
        act(iface_of(w->radio_3), QAccessibleActionInterface::toggleAction());
        QTest::qWait(50);
        QCOMPARE(site.hits(grade3), 1);
        QVERIFY(w->radio_3->isChecked());
    }

    // A week is chosen by its item's Toggle, as an assistive tool selects it; the week shown
    // is the one selected, whichever way it was chosen.
    void week_chosen_by_its_item()
    {
        w->radio_3->click();
        QCOMPARE(w->combox_date->count(), 3);
        QAccessibleInterface *week =
            child_named(iface_of(w->combox_date), QAccessible::ListItem, QStringLiteral("第二周"));
        QVERIFY(week);
        act(week, QAccessibleActionInterface::toggleAction());
        QTRY_COMPARE_WITH_TIMEOUT(w->combox_index, 2, 10000);
        QCOMPARE(w->week_name, QStringLiteral("第二周"));
        QCOMPARE(site.hits(grade3_week2), 1);
        QVERIFY(week->state().selected);
        QVERIFY(w->btn_sx->isEnabled());
        QVERIFY(!w->btn_wl->isEnabled());
        // Toggled again, the week chosen stays chosen and is not read again.
        act(week, QAccessibleActionInterface::toggleAction());
        QCOMPARE(w->combox_index, 2);
        QCOMPARE(site.hits(grade3_week2), 1);
        QVERIFY(week->state().selected);

        w->combox_date->setCurrentIndex(0);
        QAccessibleInterface *placeholder =
            child_named(iface_of(w->combox_date), QAccessible::ListItem, QStringLiteral("请选择"));
        QVERIFY(placeholder && placeholder->state().selected);
        QVERIFY(!week->state().selected);
    }

    // A link is named by its whole text however little of it is drawn, and the line's name
    // has it whole too.
    void links_are_named_whole()
    {
        const ServedLesson fine = serve_lesson(site, "W1", 2);
        add_lesson(*w, "微课-W1", fine.page_path);
        w->resize(200, w->height());
        w->btn_down->click();
        const QString folder = MainKorvane::display_path(root->path() + "/三年级");
        QAccessibleInterface *line = iface_of(w->label);
        QAccessibleInterface *link = line->child(0);
        QVERIFY(link);
        // Windows keeps a window as wide as its frame needs: there the line may hold it all.
        if (w->label->fontMetrics().horizontalAdvance(line->text(QAccessible::Name)) <=
            w->label->contentsRect().width())
            QSKIP("the window cannot be made narrow enough to shorten the folder here");
        QVERIFY2(!w->label->text().contains(folder.toHtmlEscaped()), "the folder is drawn whole");
        QCOMPARE(link->text(QAccessible::Name), folder);
        QVERIFY2(line->text(QAccessible::Name).contains(folder),
                 qPrintable(line->text(QAccessible::Name)));
        // The status bar is named by its line: a screen reader's status-bar command says it.
        QCOMPARE(iface_of(w->statusbar)->text(QAccessible::Name), line->text(QAccessible::Name));
    }

    // A picker cell is heard by its title alone and adds its lesson by Press.
    void picker_cell_press_picks_the_lesson()
    {
        two picker(2, 2, 600, 200, QStringLiteral("三年级-第二周-数学"));
        picker.tableWidget->setHorizontalHeaderLabels({"人教版", "北师大版"});
        picker.tableWidget->setItem(0, 0, two::make_cell("微课-加法#1", "/tbkt/weike/a.html"));
        picker.tableWidget->setItem(0, 1, two::make_cell("微课-减法", "/tbkt/weike/b.html"));
        QSignalSpy picked(&picker, &two::select_signal);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));

        QAccessibleInterface *table = iface_of(picker.tableWidget);
        QCOMPARE(table->role(), QAccessible::Table);
        QCOMPARE(table->text(QAccessible::Name), QStringLiteral("课程列表"));
        QAccessibleTableInterface *cells = table->tableInterface();
        QVERIFY(cells);
        QAccessibleInterface *first = cells->cellAt(0, 0);
        QCOMPARE(first->role(), QAccessible::Cell);
        QCOMPARE(first->text(QAccessible::Name), QStringLiteral("微课-加法#1"));
        QCOMPARE(cells->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("微课-减法"));
        QCOMPARE(first->tableCellInterface()->columnHeaderCells().first()->text(QAccessible::Name),
                 QStringLiteral("人教版"));
        // The numbering is Qt's own, so the view's focus events name the right cell.
        QCOMPARE(table->indexOfChild(first), 4);
        QCOMPARE(table->child(4), first);

        act(cells->cellAt(0, 1), QAccessibleActionInterface::pressAction());
        QTRY_COMPARE_WITH_TIMEOUT(picked.size(), 1, 5000);
        QCOMPARE(picked[0][0].toString(), QStringLiteral("北师大版-微课-减法"));
        QCOMPARE(picked[0][1].toString(), QStringLiteral("/tbkt/weike/b.html"));
        QCOMPARE(picker.tableWidget->currentColumn(), 1);
        // An empty place picks nothing.
        act(cells->cellAt(1, 0), QAccessibleActionInterface::pressAction());
        QTest::qWait(50);
        QCOMPARE(picked.size(), 1);
    }

    // The rows' 删除 buttons are in the tree and take their row away by Press; a cell's
    // Press shows the lesson's address as a click does.
    void row_buttons_are_pressable()
    {
        add_lesson(*w, "微课-加法", "/tbkt/weike/a.html");
        add_lesson(*w, "微课-减法", "/tbkt/weike/b.html");
        QAccessibleTableInterface *rows = iface_of(w->tableWidget)->tableInterface();
        QVERIFY(rows);
        QCOMPARE(rows->rowCount(), 2);
        QAccessibleInterface *remove = rows->cellAt(0, 0);
        QCOMPARE(remove->role(), QAccessible::Button);
        QCOMPARE(remove->text(QAccessible::Name), QStringLiteral("删除"));
        QCOMPARE(remove->text(QAccessible::Description), QStringLiteral("微课-加法"));

        act(rows->cellAt(1, 2), QAccessibleActionInterface::pressAction());
        QTRY_VERIFY_WITH_TIMEOUT(w->label->text().contains("/tbkt/weike/b.html"), 5000);

        act(remove, QAccessibleActionInterface::pressAction());
        QTRY_COMPARE_WITH_TIMEOUT(w->tableWidget->rowCount(), 1, 5000);
        QCOMPARE(w->dict_subject.size(), 1);
        QVERIFY(w->dict_subject.contains("微课-减法"));
        QCOMPARE(rows->cellAt(0, 4)->text(QAccessible::Name), QStringLiteral("微课-减法"));
    }

    // Each row says its outcome as its description, and in its lesson's name.
    void rows_tell_their_outcome()
    {
        const ServedLesson fine = serve_lesson(site, "A1", 2);
        const ServedLesson broken = serve_lesson(site, "A2", 2);
        site.set_page(broken.page_path, "<html><body>no player here</body></html>");
        add_lesson(*w, "微课-A1", fine.page_path);
        add_lesson(*w, "微课-A2", broken.page_path);

        w->btn_down->click();

        QAccessibleTableInterface *rows = iface_of(w->tableWidget)->tableInterface();
        // The fake segments are no video: the whole-lesson check finds the file unreadable.
        QCOMPARE(rows->cellAt(0, 4)->text(QAccessible::Description),
                 QStringLiteral("可能不完整：文件无法读取为视频"));
        QCOMPARE(rows->cellAt(1, 4)->text(QAccessible::Description),
                 QStringLiteral("失败：课程页面中没有视频地址"));
        QCOMPARE(rows->cellAt(1, 1)->text(QAccessible::Description),
                 QStringLiteral("失败：课程页面中没有视频地址"));
        // A screen reader reads a row by its names: the lesson's cell says the state too.
        QCOMPARE(rows->cellAt(0, 4)->text(QAccessible::Name),
                 QStringLiteral("微课-A1，可能不完整：文件无法读取为视频"));
        QCOMPARE(rows->cellAt(1, 4)->text(QAccessible::Name),
                 QStringLiteral("微课-A2，失败：课程页面中没有视频地址"));
        // Heard as the line stands, not as the failure last announced.
        QVERIFY(iface_of(w->label)->text(QAccessible::Name).startsWith(QStringLiteral("下载结束")));
    }

    // The status line's links are its children, and Press follows one as a click does.
    void status_line_links_are_pressable()
    {
        add_lesson(*w, "微课-加法", "/tbkt/weike/a.html");
        QSignalSpy followed(w->label, &QLabel::linkActivated);
        emit w->tableWidget->itemClicked(w->tableWidget->item(0, 4));
        QAccessibleInterface *line = iface_of(w->label);
        QCOMPARE(line->childCount(), 1);
        QAccessibleInterface *link = line->child(0);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), site.url("/tbkt/weike/a.html"));
        QCOMPARE(line->indexOfChild(link), 0);

        // A link pressed after the line moved on follows nothing.
        w->label->setText(QStringLiteral("欢迎使用~！"));
        act(link, QAccessibleActionInterface::pressAction());
        QTest::qWait(50);
        QCOMPARE(followed.size(), 0);
        QCOMPARE(line->childCount(), 0);

        emit w->tableWidget->itemClicked(w->tableWidget->item(0, 4));
        act(line->child(0), QAccessibleActionInterface::pressAction());
        QTRY_COMPARE_WITH_TIMEOUT(followed.size(), 1, 5000);
        QCOMPARE(followed[0][0].toString(), site.url("/tbkt/weike/a.html"));
    }

private:
    FakeSite site;
    ScriptedDialogs dialogs;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<MainKorvane> w;
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
