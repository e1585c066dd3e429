#include "ui/ui_mainwindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QRect>
#include <QSize>
#include <QStringList>

// Outside any namespace, as the resource's init function must be.
static void load_embedded_icon() { Q_INIT_RESOURCE(korvane); }

namespace {

QFont grade_font(int point_size)
{
    QFont font;
    font.setFamily(QString::fromUtf8("微软雅黑 Semibold"));
    if (point_size > 0) font.setPointSize(point_size);
    font.setBold(true);
    font.setWeight(75);
    return font;
}

QGroupBox *make_group_box(QWidget *parent, const char *name, const QRect &geometry,
                          const QFont *font)
{
    auto *box = new QGroupBox(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setGeometry(geometry);
    if (font) box->setFont(*font);
    return box;
}

QGridLayout *make_grid(QWidget *parent, const char *name)
{
    auto *grid = new QGridLayout(parent);
    grid->setObjectName(QString::fromUtf8(name));
    // The boxes are only a line or two tall below their titles: the style's top and bottom
    // margins would squeeze the radio buttons until their text is cut.
    const QMargins margins = grid->contentsMargins();
    grid->setContentsMargins(margins.left(), 0, margins.right(), 0);
    return grid;
}

QRadioButton *make_radio(QWidget *parent, const char *name, const QFont &font, QGridLayout *grid,
                         int row, int column)
{
    auto *radio = new QRadioButton(parent);
    radio->setObjectName(QString::fromUtf8(name));
    radio->setFont(font);
    grid->addWidget(radio, row, column, 1, 1);
    return radio;
}

template <typename W>
W *make_placed(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *widget = new W(parent);
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(geometry);
    return widget;
}

void setup_grades(Ui_MainWindow &ui)
{
    const QFont bold = grade_font(0);
    const QFont bold_9pt = grade_font(9);

    ui.gbox_xd = make_group_box(ui.centralwidget, "gbox_xd", QRect(20, 30, 251, 311), &bold);

    ui.gbox_xd_gz = make_group_box(ui.gbox_xd, "gbox_xd_gz", QRect(21, 233, 211, 56), &bold);
    ui.gridLayout_3 = make_grid(ui.gbox_xd_gz, "gridLayout_3");
    ui.radio_12 = make_radio(ui.gbox_xd_gz, "radio_12", bold, ui.gridLayout_3, 0, 0);
    ui.radio_11 = make_radio(ui.gbox_xd_gz, "radio_11", bold, ui.gridLayout_3, 0, 1);

    ui.gbox_xd_xx = make_group_box(ui.gbox_xd, "gbox_xd_xx", QRect(21, 21, 209, 82), &bold_9pt);
    ui.gridLayout = make_grid(ui.gbox_xd_xx, "gridLayout");
    ui.radio_1 = make_radio(ui.gbox_xd_xx, "radio_1", bold_9pt, ui.gridLayout, 0, 0);
    ui.radio_2 = make_radio(ui.gbox_xd_xx, "radio_2", bold_9pt, ui.gridLayout, 0, 1);
    ui.radio_3 = make_radio(ui.gbox_xd_xx, "radio_3", bold_9pt, ui.gridLayout, 0, 2);
    ui.radio_4 = make_radio(ui.gbox_xd_xx, "radio_4", bold_9pt, ui.gridLayout, 1, 0);
    ui.radio_5 = make_radio(ui.gbox_xd_xx, "radio_5", bold_9pt, ui.gridLayout, 1, 1);
    ui.radio_6 = make_radio(ui.gbox_xd_xx, "radio_6", bold_9pt, ui.gridLayout, 1, 2);

    ui.gbox_xd_cz = make_group_box(ui.gbox_xd, "gbox_xd_cz", QRect(21, 109, 209, 56), &bold);
    ui.gridLayout_2 = make_grid(ui.gbox_xd_cz, "gridLayout_2");
    ui.radio_7 = make_radio(ui.gbox_xd_cz, "radio_7", bold, ui.gridLayout_2, 0, 0);
    ui.radio_8 = make_radio(ui.gbox_xd_cz, "radio_8", bold, ui.gridLayout_2, 0, 1);
    ui.radio_9 = make_radio(ui.gbox_xd_cz, "radio_9", bold, ui.gridLayout_2, 0, 2);

    ui.gbox_xd_gz_2 = make_group_box(ui.gbox_xd, "gbox_xd_gz_2", QRect(21, 171, 211, 56), &bold);
    ui.gridLayout_4 = make_grid(ui.gbox_xd_gz_2, "gridLayout_4");
    // The designer file named this one radio_13; the controller relies on the member name only.
    ui.radio_10 = make_radio(ui.gbox_xd_gz_2, "radio_13", bold, ui.gridLayout_4, 0, 0);
}

// Ids are grade numbers, so the senior-school pair is deliberately crossed.
void fill_grade_group(Ui_MainWindow &ui, QMainWindow *window)
{
    ui.btn_group = new QButtonGroup(window);
    ui.btn_group->setObjectName(QString::fromUtf8("btn_group"));
    ui.btn_group->setExclusive(true);
    const QList<QPair<QRadioButton *, int>> members = {
        {ui.radio_1, 1}, {ui.radio_2, 2},   {ui.radio_3, 3},   {ui.radio_4, 4},
        {ui.radio_5, 5}, {ui.radio_6, 6},   {ui.radio_7, 7},   {ui.radio_8, 8},
        {ui.radio_9, 9}, {ui.radio_11, 12}, {ui.radio_12, 11}, {ui.radio_10, 10},
    };
    for (const auto &member : members) ui.btn_group->addButton(member.first, member.second);
}

void setup_other(Ui_MainWindow &ui, QMainWindow *window)
{
    ui.gbox_other =
        make_group_box(ui.centralwidget, "gbox_other", QRect(20, 370, 381, 91), nullptr);
    fill_grade_group(ui, window);

    ui.lb_date = make_placed<QLabel>(ui.gbox_other, "lb_date", QRect(11, 50, 60, 16));
    ui.btn_date = make_placed<QPushButton>(ui.gbox_other, "btn_date", QRect(285, 50, 75, 23));
    ui.lb_dz = make_placed<QLabel>(ui.gbox_other, "lb_dz", QRect(11, 21, 60, 16));
    ui.le_dz = make_placed<QLineEdit>(ui.gbox_other, "le_dz", QRect(77, 22, 201, 20));
    ui.le_dz->setMinimumSize(QSize(100, 0));
    ui.le_dz->setPlaceholderText(QString::fromUtf8("默认D盘"));
    ui.btn_dz = make_placed<QPushButton>(ui.gbox_other, "btn_dz", QRect(285, 21, 75, 23));
    ui.combox_date = make_placed<QComboBox>(ui.gbox_other, "combox_date", QRect(77, 50, 201, 20));
    // Each field is heard by the label before it.
    ui.lb_dz->setBuddy(ui.le_dz);
    ui.lb_date->setBuddy(ui.combox_date);

    ui.btn_qk = make_placed<QPushButton>(ui.centralwidget, "btn_qk", QRect(450, 410, 75, 23));
    ui.btn_down = make_placed<QPushButton>(ui.centralwidget, "btn_down", QRect(540, 410, 75, 23));
}

void setup_selected(Ui_MainWindow &ui)
{
    ui.gbox_qk = make_group_box(ui.centralwidget, "gbox_qk", QRect(20, 490, 611, 211), nullptr);
    ui.horizontalLayout_4 = new QHBoxLayout(ui.gbox_qk);
    ui.horizontalLayout_4->setObjectName(QString::fromUtf8("horizontalLayout_4"));

    ui.tableWidget = new QTableWidget(ui.gbox_qk);
    ui.tableWidget->setObjectName(QString::fromUtf8("tableWidget"));
    ui.tableWidget->setColumnCount(5);
    ui.tableWidget->setHorizontalHeaderLabels({
        QString::fromUtf8("删除"),
        QString::fromUtf8("年级"),
        QString::fromUtf8("日期"),
        QString::fromUtf8("学科"),
        QString::fromUtf8("课程"),
    });
    const int widths[] = {78, 70, 65, 80, 275};
    for (int column = 0; column < 5; ++column)
        ui.tableWidget->setColumnWidth(column, widths[column]);
    ui.horizontalLayout_4->addWidget(ui.tableWidget);
}

QPushButton *make_subject(QWidget *parent, const char *name, int x, int y)
{
    return make_placed<QPushButton>(parent, name, QRect(x, y, 75, 23));
}

// Creation order is the designer's, and it sets the tab order; the places form a 3 x 5 grid.
void setup_subjects(Ui_MainWindow &ui)
{
    ui.groupBox = make_group_box(ui.centralwidget, "groupBox", QRect(300, 31, 331, 310), nullptr);
    QWidget *box = ui.groupBox;
    ui.btn_hx = make_subject(box, "btn_hx", 130, 150);
    ui.btn_dl = make_subject(box, "btn_dl", 130, 195);
    ui.btn_yy = make_subject(box, "btn_yy", 28, 240);
    ui.btn_yw = make_subject(box, "btn_yw", 28, 60);
    ui.btn_wl = make_subject(box, "btn_wl", 28, 150);
    ui.btn_ls = make_subject(box, "btn_ls", 28, 195);
    ui.btn_sx = make_subject(box, "btn_sx", 130, 60);
    ui.btn_kx = make_subject(box, "btn_kx", 130, 105);
    ui.btn_ms = make_subject(box, "btn_ms", 231, 240);
    ui.btn_en = make_subject(box, "btn_en", 231, 60);
    ui.btn_ty = make_subject(box, "btn_ty", 130, 240);
    ui.btn_sw = make_subject(box, "btn_sw", 231, 195);
    ui.btn_df = make_subject(box, "btn_df", 28, 105);
}

// Tab follows the form as it reads and as the work goes: grade, week, subject, folder,
// then clear and start, then the chosen lessons.
void set_tab_order(Ui_MainWindow &ui)
{
    // It has nothing to do, so the keyboard does not stop there.
    ui.btn_date->setFocusPolicy(Qt::NoFocus);
    const QList<QWidget *> order = {
        ui.radio_1,  ui.radio_2,  ui.radio_3,  ui.radio_4,     ui.radio_5,  ui.radio_6,
        ui.radio_7,  ui.radio_8,  ui.radio_9,  ui.radio_10,    ui.radio_12, ui.radio_11,
        ui.combox_date, ui.btn_yw, ui.btn_sx, ui.btn_en,      ui.btn_df,   ui.btn_kx,
        ui.btn_wl,   ui.btn_hx,   ui.btn_ls,  ui.btn_dl,      ui.btn_sw,   ui.btn_yy,
        ui.btn_ty,   ui.btn_ms,   ui.le_dz,   ui.btn_dz,      ui.btn_qk,   ui.btn_down,
        ui.tableWidget,
    };
    for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace

void Ui_MainWindow::setupUi(QMainWindow *MainWindow)
{
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName(QString::fromUtf8("MainWindow"));
    // A korvane.png beside the user wins; otherwise the icon built into the program.
    load_embedded_icon();
    const QString own_icon = QString::fromUtf8("korvane.png");
    MainWindow->setWindowIcon(
        QIcon(QFile::exists(own_icon) ? own_icon : QString::fromUtf8(":/korvane.png")));
    MainWindow->resize(main_window_size);
    MainWindow->setMinimumSize(main_window_size);
    MainWindow->setMaximumSize(main_window_size);

    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QString::fromUtf8("centralwidget"));
    setup_grades(*this);
    setup_other(*this, MainWindow);
    setup_selected(*this);
    setup_subjects(*this);
    MainWindow->setCentralWidget(centralwidget);

    menubar = new QMenuBar(MainWindow);
    menubar->setObjectName(QString::fromUtf8("menubar"));
    menubar->setGeometry(QRect(0, 0, 653, 23));
    MainWindow->setMenuBar(menubar);

    statusbar = new QStatusBar(MainWindow);
    statusbar->setObjectName(QString::fromUtf8("statusbar"));
    MainWindow->setStatusBar(statusbar);

    // Placed by hand rather than through addWidget, so it overhangs the bar's top edge.
    label = new QLabel(statusbar);
    label->setGeometry(QRect(22, -10, 611, 30));
    label->setOpenExternalLinks(true);
    // Only the part below the bar's top edge shows: the text keeps to that part.
    label->setContentsMargins(0, 10, 0, 0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setText(QString::fromUtf8("欢迎使用~！"));

    set_tab_order(*this);
    retranslateUi(MainWindow);
}

void Ui_MainWindow::retranslateUi(QMainWindow *MainWindow)
{
    auto tr = [](const char *text) { return QCoreApplication::translate("MainWindow", text); };
    MainWindow->setWindowTitle(tr("Selvara课程下载工具"));
    gbox_xd->setTitle(tr("学段"));
    gbox_xd_gz->setTitle(tr("高中"));
    radio_12->setText(tr("高中课程"));
    radio_11->setText(tr("高中复习"));
    gbox_xd_xx->setTitle(tr("小学"));
    radio_1->setText(tr("一年级"));
    radio_2->setText(tr("二年级"));
    radio_3->setText(tr("三年级"));
    radio_4->setText(tr("四年级"));
    radio_5->setText(tr("五年级"));
    radio_6->setText(tr("六年级"));
    gbox_xd_cz->setTitle(tr("初中"));
    radio_7->setText(tr("七年级"));
    radio_8->setText(tr("八年级"));
    radio_9->setText(tr("九年级"));
    gbox_xd_gz_2->setTitle(tr("中考"));
    radio_10->setText(tr("中考复习"));
    gbox_other->setTitle(tr("其他选项"));
    lb_date->setText(tr("日期选择："));
    btn_date->setText(tr("浏览"));
    lb_dz->setText(tr("保存地址："));
    btn_dz->setText(tr("浏览"));
    btn_qk->setText(tr("清空选项"));
    btn_down->setText(tr("开始下载"));
    gbox_qk->setTitle(tr("已选课程"));
    groupBox->setTitle(tr("学科"));
    btn_hx->setText(tr("化学"));
    btn_dl->setText(tr("地理"));
    btn_yy->setText(tr("音乐"));
    btn_yw->setText(tr("语文"));
    btn_wl->setText(tr("物理"));
    btn_ls->setText(tr("历史"));
    btn_sx->setText(tr("数学"));
    btn_kx->setText(tr("科学"));
    btn_ms->setText(tr("美术"));
    btn_en->setText(tr("英语"));
    btn_ty->setText(tr("体育"));
    btn_sw->setText(tr("生物"));
    btn_df->setText(tr("道法"));
#if QT_CONFIG(accessibility)
    // A group box without a name of its own is heard by the box around it ("学段").
    gbox_xd_xx->setAccessibleName(tr("小学"));
    gbox_xd_cz->setAccessibleName(tr("初中"));
    gbox_xd_gz_2->setAccessibleName(tr("中考"));
    gbox_xd_gz->setAccessibleName(tr("高中"));
    tableWidget->setAccessibleName(tr("已选课程"));
#endif
}
