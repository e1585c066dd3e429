#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <memory>
#ifdef _WIN32
#include <windows.h>
#endif

#include "ui/two.h"

namespace {

std::unique_ptr<two> shown_picker(int rows, int columns, const QStringList &headings, int w = 400,
                                  int h = 300)
{
    auto picker = std::make_unique<two>(rows, columns, w, h, QStringLiteral("三年级-第5周-数学"));
    if (!headings.isEmpty()) picker->tableWidget->setHorizontalHeaderLabels(headings);
    return picker;
}

// Two editions of unequal length: 甲0–甲2 in the first column, only 乙0 in the second.
std::unique_ptr<two> unequal_editions()
{
    auto picker =
        shown_picker(3, 2, {QStringLiteral("人教版"), QStringLiteral("北师大版")}, 800, 400);
    for (int row = 0; row < 3; ++row)
        picker->tableWidget->setItem(
            row, 0,
            two::make_cell(QStringLiteral("甲%1").arg(row), QStringLiteral("/a/%1").arg(row)));
    picker->tableWidget->setItem(0, 1,
                                 two::make_cell(QStringLiteral("乙0"), QStringLiteral("/b/0")));
    return picker;
}

bool show_and_wait(two &picker)
{
    picker.show();
    return QTest::qWaitForWindowExposed(&picker);
}

// A real mouse click at the cell's centre, whether or not the cell holds an item.
void click_cell(two &picker, int row, int column)
{
    QTableWidget *table = picker.tableWidget;
    const QRect rect = table->visualRect(table->model()->index(row, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

bool editor_open(const two &picker)
{
    for (const QLineEdit *edit : picker.tableWidget->findChildren<QLineEdit *>())
        if (edit->isVisible()) return true;
    return false;
}

}  // namespace

class TestPicker : public QObject {
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void cell_holds_text_and_parts();
    void click_emits_lesson_data();
    void click_emits_lesson();
    void two_columns_of_different_length();
    void clicks_that_emit_nothing();
    void same_cell_twice_emits_twice();
    void cells_are_read_only();
    void zero_rows_show_only_headings();
    void resizing_leaves_table_alone();
    void keyboard_picks_lessons();
    void every_lesson_at_once();
    void opens_inside_the_screen_data();
    void opens_inside_the_screen();
};

void TestPicker::construction_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");

    QTest::newRow("one column") << 7 << 1 << 400 << 500;
    QTest::newRow("two columns") << 3 << 2 << 800 << 600;
    QTest::newRow("no rows") << 0 << 1 << 300 << 200;
}

void TestPicker::construction()
{
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(int, w);
    QFETCH(int, h);

    const QString title = QStringLiteral("高中课程-第1周-英语");
    two picker(rows, columns, w, h, title);
    QCOMPARE(picker.x, rows);
    QCOMPARE(picker.y, columns);
    QCOMPARE(picker.w, w);
    QCOMPARE(picker.h, h);
    QCOMPARE(picker.title, title);
    QVERIFY(picker.isWindow());
    QCOMPARE(picker.size(), QSize(w, h));
    QCOMPARE(picker.windowTitle(), title);
    QCOMPARE(picker.centralWidget(), nullptr);

    QVERIFY(picker.statusbar);
    QCOMPARE(picker.statusBar(), picker.statusbar);
    QCOMPARE(picker.statusbar->objectName(), QStringLiteral("statusbar"));
    const QString message = picker.statusbar->currentMessage();
    QVERIFY2(message.startsWith(QLatin1String("  ")) && message.trimmed().size() > 0,
             qPrintable(message));

    QTableWidget *table = picker.tableWidget;
    QVERIFY(table);
    QCOMPARE(table->parent(), &picker);
    QCOMPARE(table->objectName(), QStringLiteral("tableWidget"));
    QCOMPARE(table->geometry(), QRect(10, 10, w - 20, h - 35));
    QCOMPARE(table->rowCount(), rows);
    QCOMPARE(table->columnCount(), columns);
    QCOMPARE(table->styleSheet(), QStringLiteral("selection-background-color:pink"));
    for (int column = 0; column < columns; ++column)
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(column), QHeaderView::Stretch);
}

void TestPicker::cell_holds_text_and_parts()
{
    std::unique_ptr<QTableWidgetItem> item(
        two::make_cell(QStringLiteral("微课-C#入门"), QStringLiteral("/a/b/1.html")));
    QCOMPARE(item->text(), QStringLiteral("微课-C#入门#/a/b/1.html"));
    QCOMPARE(item->data(Qt::UserRole).toString(), QStringLiteral("微课-C#入门"));
    QCOMPARE(item->data(Qt::UserRole + 1).toString(), QStringLiteral("/a/b/1.html"));
    QVERIFY(!(item->flags() & Qt::ItemIsEditable));
    QVERIFY(item->flags() & Qt::ItemIsEnabled);
}

void TestPicker::click_emits_lesson_data()
{
    QTest::addColumn<bool>("has_header");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<bool>("plain");  // cell made from text alone, as another creator might
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected_name");
    QTest::addColumn<QString>("expected_path");

    const QString t = QStringLiteral("微课-认识钟表");
    const QString p = QStringLiteral("/syncClassroom/classActivity/123.html");
    QTest::newRow("course heading gives the bare title")
        << true << "课程名" << false << t << p << t << p;
    QTest::newRow("other heading qualifies the title")
        << true << "三年级起点" << false << t << p << "三年级起点-" + t << p;
    QTest::newRow("empty heading leaves a leading dash")
        << true << "" << false << t << p << "-" + t << p;
    QTest::newRow("missing header item counts as empty")
        << false << "" << false << t << p << "-" + t << p;
    QTest::newRow("hash in the title, course heading")
        << true << "课程名" << false << "C#入门#2" << p << "C#入门#2" << p;
    QTest::newRow("hash in the title, other heading")
        << true << "人教版" << false << "C#入门" << p << "人教版-C#入门" << p;
    QTest::newRow("plain cell splits at the hash") << true << "课程名" << true << t << p << t << p;
    QTest::newRow("plain cell keeps later hashes in the path")
        << true << "一年级起点" << true << t << "/a#b"
        << "一年级起点-" + t << "/a#b";
}

void TestPicker::click_emits_lesson()
{
    QFETCH(bool, has_header);
    QFETCH(QString, heading);
    QFETCH(bool, plain);
    QFETCH(QString, title);
    QFETCH(QString, path);
    QFETCH(QString, expected_name);
    QFETCH(QString, expected_path);

    auto picker = shown_picker(3, 1, has_header ? QStringList{heading} : QStringList{});
    QCOMPARE(picker->tableWidget->horizontalHeaderItem(0) != nullptr, has_header);
    picker->tableWidget->setItem(0, 0,
                                 two::make_cell(QStringLiteral("别的课"), QStringLiteral("/x")));
    picker->tableWidget->setItem(
        1, 0, plain ? new QTableWidgetItem(title + '#' + path) : two::make_cell(title, path));
    QCOMPARE(picker->tableWidget->item(1, 0)->text(), title + '#' + path);
    QVERIFY(show_and_wait(*picker));

    QSignalSpy spy(picker.get(), &two::select_signal);
    click_cell(*picker, 1, 0);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), expected_name);
    QCOMPARE(spy.at(0).at(1).toString(), expected_path);
}

void TestPicker::two_columns_of_different_length()
{
    auto picker = unequal_editions();
    QVERIFY(show_and_wait(*picker));

    QSignalSpy spy(picker.get(), &two::select_signal);
    click_cell(*picker, 2, 1);  // empty place below the shorter list
    QCOMPARE(spy.count(), 0);
    click_cell(*picker, 0, 1);
    click_cell(*picker, 2, 0);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0), (QList<QVariant>{QStringLiteral("北师大版-乙0"), QStringLiteral("/b/0")}));
    QCOMPARE(spy.at(1), (QList<QVariant>{QStringLiteral("人教版-甲2"), QStringLiteral("/a/2")}));
}

void TestPicker::clicks_that_emit_nothing()
{
    auto picker = shown_picker(2, 1, {QStringLiteral("课程名")});
    picker->tableWidget->setItem(0, 0, new QTableWidgetItem(QStringLiteral("没有路径")));
    QVERIFY(show_and_wait(*picker));

    QSignalSpy spy(picker.get(), &two::select_signal);
    click_cell(*picker, 0, 0);  // text without a "#": no path to download
    click_cell(*picker, 1, 0);  // no item at all
    picker->table_clicked(nullptr);
    QTableWidgetItem stray(QStringLiteral("孤儿#/x"));  // belongs to no table
    picker->table_clicked(&stray);
    QCOMPARE(spy.count(), 0);
}

void TestPicker::same_cell_twice_emits_twice()
{
    auto picker = shown_picker(1, 1, {QStringLiteral("课程名")});
    picker->tableWidget->setItem(0, 0, two::make_cell(QStringLiteral("T"), QStringLiteral("/p")));
    QVERIFY(show_and_wait(*picker));

    QSignalSpy spy(picker.get(), &two::select_signal);
    click_cell(*picker, 0, 0);
    emit picker->tableWidget->itemClicked(picker->tableWidget->item(0, 0));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0), spy.at(1));
    QCOMPARE(spy.at(1), (QList<QVariant>{QStringLiteral("T"), QStringLiteral("/p")}));
}

void TestPicker::cells_are_read_only()
{
    auto picker = shown_picker(2, 1, {QStringLiteral("课程名")});
    // A plain item keeps Qt's editable flag, so only the table's own setting stops editing.
    const QString text = QStringLiteral("T#/p");
    picker->tableWidget->setItem(0, 0, new QTableWidgetItem(text));
    QVERIFY(picker->tableWidget->item(0, 0)->flags() & Qt::ItemIsEditable);
    QVERIFY(show_and_wait(*picker));
    QCOMPARE(picker->tableWidget->editTriggers(), QAbstractItemView::NoEditTriggers);

    QTableWidget *table = picker->tableWidget;
    const QPoint centre = table->visualItemRect(table->item(0, 0)).center();
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QVERIFY(!editor_open(*picker));
    table->setCurrentCell(0, 0);
    QTest::keyClick(table, Qt::Key_F2);
    QVERIFY(!editor_open(*picker));
    QTest::keyClicks(table, QStringLiteral("xyz"));
    QTest::keyClick(table, Qt::Key_Return);
    QVERIFY(!editor_open(*picker));
    QCOMPARE(table->item(0, 0)->text(), text);
}

void TestPicker::zero_rows_show_only_headings()
{
    auto picker = shown_picker(0, 2, {QStringLiteral("人教版"), QStringLiteral("外研版")});
    QVERIFY(show_and_wait(*picker));

    QTableWidget *table = picker->tableWidget;
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(table->horizontalHeader()->isVisible());
    QCOMPARE(table->horizontalHeader()->count(), 2);
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("外研版"));
    QVERIFY(!table->indexAt(QPoint(5, 5)).isValid());

    QSignalSpy spy(picker.get(), &two::select_signal);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(spy.count(), 0);
}

void TestPicker::resizing_leaves_table_alone()
{
    auto picker = shown_picker(4, 1, {QStringLiteral("课程名")}, 500, 400);
    QVERIFY(show_and_wait(*picker));
    const QRect expected(10, 10, 480, 365);
    QCOMPARE(picker->tableWidget->geometry(), expected);

    for (const QSize &size : {QSize(900, 700), QSize(200, 150), QSize(500, 400)}) {
        picker->resize(size);
        QTRY_COMPARE(picker->size(), size);
        QCOMPARE(picker->tableWidget->geometry(), expected);
    }
}

// Arrows move between lessons; Enter and Space pick one exactly as a click does; Escape closes.
void TestPicker::keyboard_picks_lessons()
{
    auto picker = unequal_editions();
    QVERIFY(show_and_wait(*picker));
    picker->activateWindow();
    picker->tableWidget->setFocus();
    QTRY_VERIFY(picker->tableWidget->hasFocus());
    picker->tableWidget->setCurrentCell(0, 0);

    QSignalSpy spy(picker.get(), &two::select_signal);
    QTableWidget *table = picker->tableWidget;
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Return);
    QTest::keyClick(table, Qt::Key_Up);
    QTest::keyClick(table, Qt::Key_Right);
    QTest::keyClick(table, Qt::Key_Space);
    QTest::keyClick(table, Qt::Key_Enter, Qt::KeypadModifier);  // the same lesson again
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Return);  // an empty place: nothing
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(0), (QList<QVariant>{QStringLiteral("人教版-甲1"), QStringLiteral("/a/1")}));
    QCOMPARE(spy.at(1), (QList<QVariant>{QStringLiteral("北师大版-乙0"), QStringLiteral("/b/0")}));
    QCOMPARE(spy.at(2), spy.at(1));
    QVERIFY(!editor_open(*picker));
    QTest::keyClick(table, Qt::Key_Escape);
    QVERIFY(!picker->isVisible());
    QCOMPARE(spy.count(), 3);
}

// Ctrl+A and "全部添加" give every lesson, column by column, and leave the window as it was.
void TestPicker::every_lesson_at_once()
{
    auto picker = unequal_editions();
    QVERIFY(show_and_wait(*picker));
    const QRect frame = picker->geometry();
    using Lessons = QVector<QPair<QString, QString>>;
    qRegisterMetaType<Lessons>();
    QSignalSpy all(picker.get(), &two::select_all_signal);
    QSignalSpy one(picker.get(), &two::select_signal);
    picker->tableWidget->setFocus();
    QTest::keyClick(picker->tableWidget, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(all.count(), 1);
    const Lessons expected = {{QStringLiteral("人教版-甲0"), QStringLiteral("/a/0")},
                              {QStringLiteral("人教版-甲1"), QStringLiteral("/a/1")},
                              {QStringLiteral("人教版-甲2"), QStringLiteral("/a/2")},
                              {QStringLiteral("北师大版-乙0"), QStringLiteral("/b/0")}};
    QCOMPARE(all.at(0).at(0).value<Lessons>(), expected);
    QCOMPARE(one.count(), 0);
    QVERIFY(picker->tableWidget->selectedItems().isEmpty());

    QString entry;
    bool enabled = false;
    QTimer::singleShot(0, [&] {
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        entry = menu->actions().value(0)->text();
        enabled = menu->actions().value(0)->isEnabled();
        menu->actions().value(0)->trigger();
        menu->close();
    });
    emit picker->tableWidget->customContextMenuRequested(QPoint(3, 3));
    QCOMPARE(entry, QStringLiteral("全部添加"));
    QVERIFY(enabled);
    QCOMPARE(all.count(), 2);
    QCOMPARE(all.at(1).at(0).value<Lessons>(), expected);
    QCOMPARE(picker->geometry(), frame);
    QCOMPARE(picker->tableWidget->geometry(), QRect(10, 10, 780, 365));

    // No lesson, nothing to add.
    auto empty = shown_picker(0, 1, {QStringLiteral("课程名")});
    QSignalSpy none(empty.get(), &two::select_all_signal);
    QTest::keyClick(empty->tableWidget, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(none.count(), 0);
}

void TestPicker::opens_inside_the_screen_data()
{
    QTest::addColumn<QPoint>("anchor_at");
    QTest::addColumn<QSize>("size");

    QTest::newRow("room beside the main window") << QPoint(0, 0) << QSize(300, 200);
    QTest::newRow("no room on the right: moved left") << QPoint(300, 50) << QSize(600, 300);
    QTest::newRow("low on the screen: moved up") << QPoint(100, 450) << QSize(300, 400);
    QTest::newRow("taller than the screen: top on it") << QPoint(100, 200) << QSize(300, 1400);
    QTest::newRow("wider than the screen: left edge on it") << QPoint(100, 0) << QSize(1200, 200);
}

void TestPicker::opens_inside_the_screen()
{
    QFETCH(QPoint, anchor_at);
    QFETCH(QSize, size);

    QWidget anchor;
    anchor.setGeometry(QRect(anchor_at, QSize(200, 150)));
    anchor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&anchor));
    auto picker = shown_picker(2, 1, {QStringLiteral("课程名")}, size.width(), size.height());
    picker->place_beside(&anchor);
    QVERIFY(show_and_wait(*picker));

    const QRect available = anchor.screen()->availableGeometry();
    const QRect frame = picker->frameGeometry();
#ifdef _WIN32
    // Windows itself keeps a window within its largest tracking size, a little over the
    // screen's: moved, and never made smaller than that.
    const int most = GetSystemMetrics(SM_CYMAXTRACK) - (frame.height() - picker->height());
    QCOMPARE(picker->size(), QSize(size.width(), std::min(size.height(), most)));
#else
    QCOMPARE(picker->size(), size);  // moved, never resized
#endif
    if (size.height() <= available.height()) QVERIFY(available.contains(frame.topLeft()) &&
                                                     available.contains(frame.bottomLeft()));
    else QCOMPARE(frame.top(), available.top());
    if (size.width() <= available.width()) QVERIFY(frame.left() >= available.left() &&
                                                   frame.right() <= available.right());
    else QCOMPARE(frame.left(), available.left());
    // Beside the main window wherever the screen has room for that.
    if (anchor.frameGeometry().right() + size.width() < available.right())
        QCOMPARE(frame.left(), anchor.frameGeometry().right() + 1);
}

QTEST_MAIN(TestPicker)
#include "tst_picker.moc"
