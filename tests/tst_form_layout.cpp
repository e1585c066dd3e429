/*
 * Checks a Qt main window's form: widget geometry, captions, fonts, table columns, and whether its
 * texts stay whole when the screen is scaled or too small. The same executable plays two roles:
 * with KORVANE_SCALE_CHILD set it builds the window once, prints scale, height and text faults,
 * and exits; otherwise it runs the test class. The scaling test starts that child with a prepared
 * environment and reads the answer from its output and exit code. The other tests share one window
 * built in initTestCase, or call the screen_fit functions with plain numbers. Since that window is
 * shared, a change made by one test is seen by those after it.
 */
#include <QApplication>
#include <QHeaderView>
#include <QProcess>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "ui/screen_fit.h"
#include "ui/ui_mainwindow.h"

// Test data tables store their cells by metatype, so the QWidget * columns of placed_widgets_data
// and fonts_data depend on this type having one.
Q_DECLARE_METATYPE(QWidget *)

namespace {
// A group box keeps its caption in `title`, so it is asked for separately. The rest go through the
// `text` property; a widget without that property yields an invalid QVariant and so an empty
// string, not an error.
QString shown_text(QWidget *widget)
{
    if (auto *box = qobject_cast<QGroupBox *>(widget)) return box->title();
    return widget->property("text").toString();
}

// The ink of a one-line text laid out in `area` as `align` says: as wide as the text runs,
// as tall as its glyphs reach.
QRect text_box(const QFontMetrics &metrics, const QRect &area, int align, const QString &text)
{
    // The mnemonic flag keeps the & of a shortcut from being measured as a character of its own.
    const QRect line = metrics.boundingRect(area, align | Qt::TextShowMnemonic, text);
    const QRect ink = metrics.tightBoundingRect(text);
    // tightBoundingRect measures from the baseline, so its top is negative for glyphs that rise
    // above it. The line's top plus the ascent is the baseline; adding ink.top() goes back up to
    // the highest glyph. With a line top of 4, an ascent of 12 and an ink top of -10, the box
    // starts at 6.
    return QRect(line.left(), line.top() + metrics.ascent() + ink.top(), line.width(),
                 ink.height());
}

// Where a widget draws its text, in its own coordinates; empty for a widget without text.
QRect text_box_of(QWidget *widget)
{
    const QFontMetrics metrics(widget->font());
    QStyle *style = widget->style();
    if (auto *box = qobject_cast<QGroupBox *>(widget)) {
        // initFrom copies only general state such as rectangle, palette and font metrics. Title,
        // line width, alignment and sub-controls have to be filled in by hand, because the style
        // derives the label rectangle from them.
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.lineWidth = 1;
        option.textAlignment = box->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect label =
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        // The rectangle from the style is already placed according to the box's own alignment, so
        // centring inside it adds no further shift.
        return text_box(metrics, label, Qt::AlignCenter, box->title());
    }
    // Each button that is not a radio button is measured as a push button. One without a caption
    // has no ink height, so its box comes out empty and text_faults passes over it.
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The radio contents rectangle leaves out the round indicator, and the caption starts at
        // its left edge; a push button centres its caption.
        const bool radio = qobject_cast<QRadioButton *>(button);
        const QRect contents = style->subElementRect(
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option,
            button);
        return text_box(metrics, contents,
                        radio ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter),
                        button->text());
    }
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        // Font metrics would count HTML tags as visible characters, so rich text is reduced to its
        // plain characters before measuring.
        const QString text = Qt::mightBeRichText(label->text())
                                 ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                 : label->text();
        return text_box(metrics, label->contentsRect(), int(label->alignment()), text);
    }
    // Line edits, combo boxes, tables and plain containers end here and take no part in the fault
    // check.
    return QRect();
}

// The part of a widget that its ancestors do not clip away, in window coordinates.
QRect visible_in_window(QWidget *widget)
{
    QWidget *window = widget->window();
    QRect visible(widget->mapTo(window, QPoint(0, 0)), widget->size());
    // Each ancestor below the window can cut off a further part, so the rectangles are intersected
    // one after another. The window's own rectangle is not applied. If nothing remains, the result
    // is empty and contains no text box.
    for (QWidget *up = widget->parentWidget(); up && up != window; up = up->parentWidget())
        visible &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    return visible;
}

// Every text of the window whole inside its widget's visible part, no two texts on each
// other: one line per fault.
QStringList text_faults(QMainWindow *window)
{
    // The widgets must already be shown: isVisible() is false for the children of a hidden window,
    // and the list would then come back empty without anything having been measured.
    QStringList faults;
    QList<QPair<QString, QRect>> boxes;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible()) continue;
        const QRect own = text_box_of(widget);
        if (own.isEmpty()) continue;
        const QString name = widget->objectName().isEmpty() ? shown_text(widget)
                                                            : widget->objectName();
        // Boxes of different parents can be compared only in one coordinate system, so each is
        // moved into the window's.
        const QRect box = own.translated(widget->mapTo(window, QPoint(0, 0)));
        const QRect visible = visible_in_window(widget);
        if (!visible.contains(box))
            faults << QStringLiteral("%1: text %2,%3 %4x%5 outside %6,%7 %8x%9")
                          .arg(name).arg(box.x()).arg(box.y()).arg(box.width())
                          .arg(box.height()).arg(visible.x()).arg(visible.y())
                          .arg(visible.width()).arg(visible.height());
        // `boxes` holds just the widgets handled before this one, so each pair is compared once
        // and no widget is compared with itself. Boxes that merely touch do not intersect and are
        // no fault.
        for (const auto &other : boxes)
            if (other.second.intersects(box))
                faults << QStringLiteral("%1 and %2: texts overlap").arg(name, other.first);
        boxes.append({name, box});
    }
    return faults;
}

// Run in a child process with the screen set up through the environment: builds the main
// window as the program does and prints the scale and every text fault.
int scale_child(int argc, char **argv)
{
    // Mode "fit" lets screen_fit create the application for the window's size; other values take
    // the plain path, where Qt's scaling applies unreduced. High-DPI settings come before the
    // QApplication because Qt reads them while constructing it.
    std::unique_ptr<QApplication> app;
    if (qgetenv("KORVANE_SCALE_CHILD") == "fit") {
        app = screen_fit::make_application(argc, argv, main_window_size);
    } else {
        screen_fit::enable_high_dpi();
        app = std::make_unique<QApplication>(argc, argv);
    }
    // The offscreen platform has no desktop font; X11 without desktop settings gives this.
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    // Needs the finished form, since it works on gbox_qk, and comes before show() so that the
    // height printed below is the fitted one.
    if (qgetenv("KORVANE_SCALE_CHILD") == "fit") screen_fit::fit_window_height(&window, ui.gbox_qk);
    window.show();
    // Exit codes: 2 when the window never appears, 1 when there are text faults, 0 when there are
    // none. The parent process accepts only 0.
    if (!QTest::qWaitForWindowExposed(&window)) return 2;
    // texts_whole_at_every_scale splits this line at its spaces and reads fields 1 and 3, as in
    // "scale 1.5000 height 621". It must stay the first line of output and keep its word order.
    std::printf("scale %.4f height %d\n", window.devicePixelRatioF(), window.height());
    const QStringList faults = text_faults(&window);
    for (const QString &fault : faults) std::printf("%s\n", qPrintable(fault));
    return faults.isEmpty() ? 0 : 1;
}
}  // namespace

// Where the main window's widgets sit, how they read and which fonts they use.
class TestFormLayout : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so the widget pointers in `ui` are set by
    // the time the _data functions copy them into their rows.
    void initTestCase();

    // The slots run in the order declared here, and that order matters: placed_widgets expects the
    // label's original text, which status_line_text_lies_inside_the_bar later replaces in the
    // shared window.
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
    void texts_whole_at_every_scale_data();
    void texts_whole_at_every_scale();
    void fit_to_screen_data();
    void fit_to_screen();
    void fitted_height_data();
    void fitted_height();
    void placed_inside_data();
    void placed_inside();
    void fits_again_when_the_free_area_changes();

private:
    // Owns the widgets through Qt's parent-child tree; the pointers in `ui` are valid only as long
    // as this window lives.
    std::unique_ptr<QMainWindow> window;
    Ui_MainWindow ui;
};

void TestFormLayout::initTestCase()
{
    window = std::make_unique<QMainWindow>();
    ui.setupUi(window.get());
}

// geometry() is relative to the parent widget, so the rows of nested widgets are not window
// positions. An empty expected text matches an empty caption as well as a widget that has no
// `text` property.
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

// `nine_point` marks the widgets with a fixed size of 9 points; the others must follow the
// application font's size while keeping the family and weight checked in fonts().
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
    // bold() is also true for a demi-bold weight, so the exact weight is compared too.
    QCOMPARE(font.weight(), 75);
    QCOMPARE(font.pointSize(), nine_point ? 9 : QApplication::font().pointSize());
}

void TestFormLayout::fonts_outside_grade_area()
{
    const QList<QWidget *> plain = {ui.gbox_other, ui.lb_dz,    ui.le_dz,       ui.groupBox,
                                    ui.btn_yw,     ui.btn_down, ui.tableWidget, ui.label};
    for (QWidget *widget : plain) QCOMPARE(widget->font(), QApplication::font());
}

// children() lists objects in the order they were added to the parent. For sibling widgets this
// also sets the default stacking and tab order, which the geometry rows would not reveal.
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
    // horizontalHeaderItem returns null for a column whose header was never set; stopping here
    // avoids reading through that pointer.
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
    // The text stays in the shared label after the test; the last row leaves the progress text
    // behind.
    ui.label->setText(text);
    // Where the label lays out its line, and the ink of the glyphs on it.
    const QFontMetrics metrics(ui.label->font());
    // Same baseline arithmetic as in text_box, but with the real ink width as well, in the label's
    // own coordinates.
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

void TestFormLayout::texts_whole_at_every_scale_data()
{
    QTest::addColumn<QByteArray>("font_dpi");
    QTest::addColumn<QByteArray>("scale_factor");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("height");

    // The screen's own factor comes from its font DPI, as X11's Xft.dpi gives it; a user's
    // QT_SCALE_FACTOR multiplies it.
    for (const int dpi : {96, 120, 144, 192}) {
        for (const char *factor : {"1", "1.25", "1.5", "2"}) {
            QTest::addRow("%d dpi, QT_SCALE_FACTOR %s", dpi, factor)
                << QByteArray::number(dpi) << QByteArray(factor) << QByteArray("plain")
                << dpi / 96.0 * QByteArray(factor).toDouble() << 732;
        }
    }
    // The offscreen screen is 800 x 600: too small for the window at any of these, so the
    // window also gives up what its table can spare.
    QTest::newRow("small screen at 100 %: no lower than 1")
        << QByteArray("96") << QByteArray() << QByteArray("fit") << 1.0 << 621;
    QTest::newRow("small screen at 200 %: lowered to three quarters, no further")
        << QByteArray("192") << QByteArray() << QByteArray("fit") << 1.5 << 621;
    QTest::newRow("screen below 96 dpi: drawn at 1")
        << QByteArray("72") << QByteArray() << QByteArray("fit") << 1.0 << 621;
}

// Real scaling: a child process per row, on a screen whose DPI and scale are set before Qt
// starts.
void TestFormLayout::texts_whole_at_every_scale()
{
    QFETCH(QByteArray, font_dpi);
    QFETCH(QByteArray, scale_factor);
    QFETCH(QByteArray, mode);
    QFETCH(double, scale);
    QFETCH(int, height);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_FONT_DPI"), QString::fromLatin1(font_dpi));
    // A value inherited from the user's session would multiply the scale and upset the rows that
    // set none, so it is removed first.
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    if (!scale_factor.isEmpty())
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale_factor));
    env.insert(QStringLiteral("KORVANE_SCALE_CHILD"), QString::fromLatin1(mode));
    QProcess child;
    child.setProcessEnvironment(env);
    // Starts this same executable. The KORVANE_SCALE_CHILD variable makes main() branch off before
    // the tests, so the child does not start children of its own.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    // Also false when the child cannot be started, not only after 30 seconds.
    QVERIFY(child.waitForFinished(30000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // On failure the message carries the child's output, which lists the text faults one per line.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output + QString::fromUtf8(child.readAllStandardError())));
    const QString first = output.section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(first.startsWith(QStringLiteral("scale ")), qPrintable(output));
    // Compared in hundredths, because the child prints only four decimals.
    QCOMPARE(qRound(first.section(QLatin1Char(' '), 1, 1).toDouble() * 100), qRound(scale * 100));
    QCOMPARE(first.section(QLatin1Char(' '), 3, 3).toInt(), height);
}

// The scale is what the free height or width allows after the frame, cut down to whole hundredths.
// At 200 % the frame takes 68 px of height: 1504 - 68 = 1436, and 1436 / 732 = 1.961 gives 1.96.
// One pixel short, 1463 / 732 = 1.9986 gives 1.99 and not 2, as rounding up would overfill the
// screen.
void TestFormLayout::fit_to_screen_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("scale");

    // Free areas in device pixels, panels and taskbars taken off.
    QTest::newRow("1366x768, 40-px panel, 100 %: no lower than 1") << QSize(1366, 728) << 1.0 << 1.0;
    QTest::newRow("1366x768, 40-px panel, 125 %: down to 1") << QSize(1366, 728) << 1.25 << 1.0;
    QTest::newRow("1920x1080, 48-px taskbar, 100 %") << QSize(1920, 1032) << 1.0 << 1.0;
    QTest::newRow("1920x1080, 48-px taskbar, 125 %") << QSize(1920, 1032) << 1.25 << 1.25;
    QTest::newRow("1920x1080, 48-px taskbar, 150 %") << QSize(1920, 1032) << 1.5 << 1.34;
    QTest::newRow("2560x1600 at 200 %, no panel") << QSize(2560, 1600) << 2.0 << 2.0;
    QTest::newRow("2560x1600 at 200 %, 96-px panel") << QSize(2560, 1504) << 2.0 << 1.96;
    QTest::newRow("exactly tall enough at 200 %") << QSize(2560, 1464 + 68) << 2.0 << 2.0;
    QTest::newRow("one pixel short at 200 %") << QSize(2560, 1464 + 67) << 2.0 << 1.99;
    QTest::newRow("narrow and tall at 200 %: the width decides")
        << QSize(1200, 2400) << 2.0 << 1.81;
    QTest::newRow("1024x768 at 150 %: three quarters of it") << QSize(1024, 768) << 1.5 << 1.125;
    QTest::newRow("screen below 96 dpi: drawn at 1") << QSize(1920, 1080) << 0.75 << 1.0;
}

void TestFormLayout::fit_to_screen()
{
    QFETCH(QSize, available);
    QFETCH(double, factor);
    QFETCH(double, scale);
    const qreal fitted = screen_fit::fitted_scale(available, factor, main_window_size,
                                                  screen_fit::expected_frame(factor));
    QCOMPARE(fitted, scale);
    // What is chosen fits, wherever it is not held up by the lowest share.
    const QMargins frame = screen_fit::expected_frame(factor);
    // At the lower limit the window may be larger than the screen, so the size check is left out
    // there. For 1366x728 at 125 % the limit is 1, and 732 px plus the frame do not fit into 728.
    if (fitted > std::max(factor * screen_fit::lowest_share, screen_fit::lowest_scale)) {
        QVERIFY(qRound(main_window_size.height() * fitted) + frame.top() + frame.bottom() <=
                available.height());
        QVERIFY(qRound(main_window_size.width() * fitted) + frame.left() + frame.right() <=
                available.width());
    }
}

// A panel that reserves its strip after the start hides the status line no more: the
// window fits itself to the new free area, and grows back when the strip is given back.
void TestFormLayout::fits_again_when_the_free_area_changes()
{
    // A window of its own, as fitting changes heights that the tests on the shared window rely on.
    QMainWindow main;
    Ui_MainWindow form;
    form.setupUi(&main);
    QScreen *screen = main.screen();
    QVERIFY(screen);
    if (!qFuzzyCompare(screen->devicePixelRatio(), 1.0)) QSKIP("the heights below are at 100 %");
    // Read before the first fit, which may already shrink the box on a small test screen.
    const int table = form.gbox_qk->height();
    screen_fit::fit_window_height(&main, form.gbox_qk);
    const int designed = main_window_size.height();
    // Emitted by hand, so the real screen stays as it is and the fit has to follow the rectangle
    // in the signal. 728 less a 34-px frame leaves 694, and the 38 px lost must come out of the
    // table box alone.
    emit screen->availableGeometryChanged(QRect(0, 0, 1366, 728));
    QCOMPARE(main.height(), 694);
    QCOMPARE(form.gbox_qk->height(), table - (designed - 694));
    // 1032 px hold the full 732 plus the frame, so both heights must return to their designed
    // values instead of staying at the reduced ones.
    emit screen->availableGeometryChanged(QRect(0, 0, 1366, 1032));
    QCOMPARE(main.height(), designed);
    QCOMPARE(form.gbox_qk->height(), table);
}

void TestFormLayout::fitted_height_data()
{
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("height");

    QTest::newRow("room enough") << 1032 << 732;
    QTest::newRow("exactly enough") << 732 + 34 << 732;
    QTest::newRow("1366x768 with a 40-px panel") << 728 << 694;
    // 560 - 34 would leave 526, but the table gives at most 111 px, so the height stops at 732 -
    // 111 = 621 and the window overhangs.
    QTest::newRow("shorter than the table can give") << 560 << 621;
}

// Logical pixels: a 732-px window, a 34-px frame, a table that can give 111 px.
void TestFormLayout::fitted_height()
{
    QFETCH(int, available);
    QFETCH(int, height);
    QCOMPARE(screen_fit::fitted_height(available, 732, 34, 111), height);
}

// A frame is moved only as far as needed. Past the right edge, x becomes 1024 - 600 = 424; past
// the bottom, y becomes 40 + 728 - 400 = 368. If the frame is larger than the area, the top or
// left edge wins, which keeps the title bar reachable.
void TestFormLayout::placed_inside_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QPoint>("top_left");

    // The free area: 1024 x 728 below a 40-px top panel.
    QTest::newRow("already inside") << QRect(100, 100, 600, 400) << QPoint(100, 100);
    QTest::newRow("past the right edge") << QRect(700, 100, 600, 400) << QPoint(424, 100);
    QTest::newRow("past the bottom edge") << QRect(100, 500, 600, 400) << QPoint(100, 368);
    QTest::newRow("above the panel") << QRect(100, 0, 600, 400) << QPoint(100, 40);
    QTest::newRow("left of the screen") << QRect(-50, 100, 600, 400) << QPoint(0, 100);
    QTest::newRow("taller than the screen: top on it")
        << QRect(100, 300, 600, 1200) << QPoint(100, 40);
    QTest::newRow("wider than the screen: left edge on it")
        << QRect(300, 100, 1500, 400) << QPoint(0, 100);
}

void TestFormLayout::placed_inside()
{
    QFETCH(QRect, frame);
    QFETCH(QPoint, top_left);
    QCOMPARE(screen_fit::placed_inside(frame, QRect(0, 40, 1024, 728)), top_left);
}

int main(int argc, char **argv)
{
    // Must come before the QApplication below: a process can hold only one, and scale_child
    // creates its own with different settings.
    if (qEnvironmentVariableIsSet("KORVANE_SCALE_CHILD")) return scale_child(argc, argv);
    QApplication app(argc, argv);
    // Fixes fonts at 96 dpi, so that text sizes in this process do not depend on the machine's
    // screen. The child does not set it, as there the DPI from the environment has to take effect.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Declared after `app`, so it is destroyed first and its window is gone before the
    // application, as Qt requires for widgets.
    TestFormLayout test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_form_layout.moc"
