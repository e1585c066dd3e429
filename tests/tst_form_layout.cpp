#include <QApplication>
#include <QHeaderView>
#include <QtTest>
#include <memory>

#include "ui/ui_mainwindow.h"

Q_DECLARE_METATYPE(QWidget *)

namespace {
QString shown_text(QWidget *widget)
{
    if (auto *box = qobject_cast<QGroupBox *>(widget)) return box->title();
    return widget->property("text").toString();
}
}  // namespace

// Where the main window's widgets sit, how they read and which fonts they use.
class TestFormLayout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void placed_widgets_data();
    void placed_widgets();
    void fonts_data();
    void fonts();
    void fonts_outside_grade_area();
    void subject_buttons_creation_order();
    void table_columns_data();
    void table_columns();
    void status_line_text_lies_inside_the_bar_data();
    void status_line_text_lies_inside_the_bar();

private:
    std::unique_ptr<QMainWindow> window;
    Ui_MainWindow ui;
};

void TestFormLayout::initTestCase()
{
    window = std::make_unique<QMainWindow>();
    ui.setupUi(window.get());
}

void TestFormLayout::placed_widgets_data()
{
    QTest::addColumn<QWidget *>("widget");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    const auto row = [](const char *name, QWidget *widget, const QRect &geometry,
                        const char *text) {
        QTest::newRow(name) << widget << geometry << QString::fromUtf8(text);
    };
    row("gbox_xd", ui.gbox_xd, QRect(20, 30, 251, 311), "学段");
    row("gbox_xd_gz", ui.gbox_xd_gz, QRect(21, 233, 211, 56), "高中");
    row("gbox_xd_xx", ui.gbox_xd_xx, QRect(21, 21, 209, 82), "小学");
    row("gbox_xd_cz", ui.gbox_xd_cz, QRect(21, 109, 209, 56), "初中");
    row("gbox_xd_gz_2", ui.gbox_xd_gz_2, QRect(21, 171, 211, 56), "中考");
    row("gbox_other", ui.gbox_other, QRect(20, 370, 381, 91), "其他选项");
    row("lb_date", ui.lb_date, QRect(11, 50, 60, 16), "日期选择：");
    row("btn_date", ui.btn_date, QRect(285, 50, 75, 23), "浏览");
    row("lb_dz", ui.lb_dz, QRect(11, 21, 60, 16), "保存地址：");
    row("le_dz", ui.le_dz, QRect(77, 22, 201, 20), "");
    row("btn_dz", ui.btn_dz, QRect(285, 21, 75, 23), "浏览");
    row("combox_date", ui.combox_date, QRect(77, 50, 201, 20), "");
    row("btn_qk", ui.btn_qk, QRect(450, 410, 75, 23), "清空选项");
    row("btn_down", ui.btn_down, QRect(540, 410, 75, 23), "开始下载");
    row("gbox_qk", ui.gbox_qk, QRect(20, 490, 611, 211), "已选课程");
    row("groupBox", ui.groupBox, QRect(300, 31, 331, 310), "学科");
    row("btn_yw", ui.btn_yw, QRect(28, 60, 75, 23), "语文");
    row("btn_sx", ui.btn_sx, QRect(130, 60, 75, 23), "数学");
    row("btn_en", ui.btn_en, QRect(231, 60, 75, 23), "英语");
    row("btn_df", ui.btn_df, QRect(28, 105, 75, 23), "道法");
    row("btn_kx", ui.btn_kx, QRect(130, 105, 75, 23), "科学");
    row("btn_wl", ui.btn_wl, QRect(28, 150, 75, 23), "物理");
    row("btn_hx", ui.btn_hx, QRect(130, 150, 75, 23), "化学");
    row("btn_ls", ui.btn_ls, QRect(28, 195, 75, 23), "历史");
    row("btn_dl", ui.btn_dl, QRect(130, 195, 75, 23), "地理");
    row("btn_sw", ui.btn_sw, QRect(231, 195, 75, 23), "生物");
    row("btn_yy", ui.btn_yy, QRect(28, 240, 75, 23), "音乐");
    row("btn_ty", ui.btn_ty, QRect(130, 240, 75, 23), "体育");
    row("btn_ms", ui.btn_ms, QRect(231, 240, 75, 23), "美术");
    row("label overhangs the status bar", ui.label, QRect(22, -10, 611, 30), "欢迎使用~！");
}

void TestFormLayout::placed_widgets()
{
    QFETCH(QWidget *, widget);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(shown_text(widget), text);
}

void TestFormLayout::fonts_data()
{
    QTest::addColumn<QWidget *>("widget");
    QTest::addColumn<bool>("nine_point");

    const auto row = [](const char *name, QWidget *widget, bool nine_point) {
        QTest::newRow(name) << widget << nine_point;
    };
    row("gbox_xd", ui.gbox_xd, false);
    row("gbox_xd_gz", ui.gbox_xd_gz, false);
    row("radio_12", ui.radio_12, false);
    row("gbox_xd_xx", ui.gbox_xd_xx, true);
    row("radio_1", ui.radio_1, true);
    row("radio_6", ui.radio_6, true);
    row("gbox_xd_cz", ui.gbox_xd_cz, false);
    row("radio_9", ui.radio_9, false);
    row("radio_10", ui.radio_10, false);
}

void TestFormLayout::fonts()
{
    QFETCH(QWidget *, widget);
    QFETCH(bool, nine_point);

    const QFont font = widget->font();
    QCOMPARE(font.family(), QStringLiteral("微软雅黑 Semibold"));
    QVERIFY(font.bold());
    QCOMPARE(font.weight(), 75);
    QCOMPARE(font.pointSize(), nine_point ? 9 : QApplication::font().pointSize());
}

void TestFormLayout::fonts_outside_grade_area()
{
    const QList<QWidget *> plain = {ui.gbox_other, ui.lb_dz,    ui.le_dz,       ui.groupBox,
                                    ui.btn_yw,     ui.btn_down, ui.tableWidget, ui.label};
    for (QWidget *widget : plain) QCOMPARE(widget->font(), QApplication::font());
}

void TestFormLayout::subject_buttons_creation_order()
{
    QList<QObject *> created;
    for (QObject *child : ui.groupBox->children())
        if (qobject_cast<QPushButton *>(child)) created << child;
    const QList<QObject *> expected = {ui.btn_hx, ui.btn_dl, ui.btn_yy, ui.btn_yw, ui.btn_wl,
                                       ui.btn_ls, ui.btn_sx, ui.btn_kx, ui.btn_ms, ui.btn_en,
                                       ui.btn_ty, ui.btn_sw, ui.btn_df};
    QCOMPARE(created, expected);
}

void TestFormLayout::table_columns_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("width");

    QTest::newRow("delete") << 0 << "删除" << 78;
    QTest::newRow("grade") << 1 << "年级" << 70;
    QTest::newRow("date") << 2 << "日期" << 65;
    QTest::newRow("subject") << 3 << "学科" << 80;
    QTest::newRow("lesson") << 4 << "课程" << 275;
}

void TestFormLayout::table_columns()
{
    QFETCH(int, column);
    QFETCH(QString, header);
    QFETCH(int, width);

    QCOMPARE(ui.tableWidget->columnCount(), 5);
    QTableWidgetItem *item = ui.tableWidget->horizontalHeaderItem(column);
    QVERIFY(item);
    QCOMPARE(item->text(), header);
    QCOMPARE(ui.tableWidget->columnWidth(column), width);
}

void TestFormLayout::status_line_text_lies_inside_the_bar_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("welcome") << QStringLiteral("欢迎使用~！");
    // Tall strokes at the top and long descenders at the bottom.
    QTest::newRow("progress") << QStringLiteral("正在下载 1/3 · 第 12/60 个分段 · 便卜 gjpqy");
}

void TestFormLayout::status_line_text_lies_inside_the_bar()
{
    QFETCH(QString, text);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ui.label->setText(text);
    // Where the label lays out its line, and the ink of the glyphs on it.
    const QFontMetrics metrics(ui.label->font());
    const QRect line = metrics.boundingRect(ui.label->contentsRect(),
                                            int(ui.label->alignment()), text);
    QRect ink = metrics.tightBoundingRect(text);
    ink.translate(line.left(), line.top() + metrics.ascent());
    // The label shows only what lies inside itself and inside the bar.
    const QRect bar_in_label(ui.label->mapFrom(ui.statusbar, QPoint(0, 0)), ui.statusbar->size());
    const QRect visible = ui.label->rect() & bar_in_label;
    QVERIFY2(visible.contains(ink),
             qPrintable(QStringLiteral("ink %1,%2 %3x%4, visible %5,%6 %7x%8")
                            .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())
                            .arg(visible.x()).arg(visible.y()).arg(visible.width())
                            .arg(visible.height())));
    // The label itself keeps its place.
    QCOMPARE(ui.label->geometry(), QRect(22, -10, 611, 30));
}

QTEST_MAIN(TestFormLayout)
#include "tst_form_layout.moc"
