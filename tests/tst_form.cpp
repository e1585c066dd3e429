/*
 * Checks the main window that Ui_MainWindow::setupUi builds: its fixed size, object tree, grade
 * buttons, starting state and icon. initTestCase builds one shared window, and the table-driven
 * tests take their rows from its widgets. Tests that resize, click or depend on the working
 * directory build a window of their own, so the shared one stays as setupUi left it and
 * initial_state can be trusted wherever it runs in the order.
 */
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "ui/ui_mainwindow.h"

// grade_group_data has a QWidget * column, and test table columns need a type known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(QWidget *)

namespace {
// Global because a Qt message handler is a plain function and can't carry state of its own.
QStringList captured_warnings;

// Keeps warnings and anything more severe, and drops debug and info messages. Nothing is passed on
// to the previous handler, so it should be installed only briefly.
void capture_warning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) captured_warnings << message;
}
}  // namespace

class TestForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void window_is_fixed_size();
    void object_names_and_parents_data();
    void object_names_and_parents();
    void renamed_and_unnamed_objects();
    void grade_group_data();
    void grade_group();
    void grade_group_is_exclusive();
    void initial_state();
    void icon_from_working_directory();

private:
    // Owns the widgets; ui merely holds pointers into this window, so they are valid only after
    // initTestCase and as long as the window lives.
    std::unique_ptr<QMainWindow> window;
    Ui_MainWindow ui;
};

void TestForm::initTestCase()
{
    window = std::make_unique<QMainWindow>();
    ui.setupUi(window.get());
}

// The minimum and maximum sizes are equal, so any resize is clamped: both 900 x 900 and 300 x 200
// must come back as 653 x 732. The window is shown first so that the limits are tested on a live
// window.
void TestForm::window_is_fixed_size()
{
    QMainWindow fresh;
    Ui_MainWindow form;
    form.setupUi(&fresh);
    QCOMPARE(fresh.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(fresh.windowTitle(), QStringLiteral("Selvara课程下载工具"));
    QCOMPARE(fresh.size(), QSize(653, 732));
    QCOMPARE(fresh.minimumSize(), QSize(653, 732));
    QCOMPARE(fresh.maximumSize(), QSize(653, 732));
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    fresh.resize(900, 900);
    QCOMPARE(fresh.size(), QSize(653, 732));
    fresh.resize(300, 200);
    QCOMPARE(fresh.size(), QSize(653, 732));
    QCOMPARE(form.centralwidget->parent(), &fresh);
    QCOMPARE(fresh.centralWidget(), form.centralwidget);
    QCOMPARE(fresh.menuBar(), form.menubar);
    QCOMPARE(fresh.statusBar(), form.statusbar);
}

// Each row pairs a form member with the name, exact class and direct parent it must have. The rows
// read ui, which initTestCase has filled before Qt Test asks for the data.
void TestForm::object_names_and_parents_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("class_name");
    QTest::addColumn<QObject *>("parent");

    // The name serves both as the row's tag and as the expected object name, so it must be unique
    // in the table.
    const auto row = [](QObject *object, const char *name, const char *class_name,
                        QObject *parent) {
        QTest::newRow(name) << object << QString::fromLatin1(name)
                            << QString::fromLatin1(class_name) << parent;
    };
    row(ui.centralwidget, "centralwidget", "QWidget", window.get());
    row(ui.gbox_xd, "gbox_xd", "QGroupBox", ui.centralwidget);
    row(ui.gbox_xd_gz, "gbox_xd_gz", "QGroupBox", ui.gbox_xd);
    // A layout installed on a widget is that widget's child, so the group box is its expected
    // parent.
    row(ui.gridLayout_3, "gridLayout_3", "QGridLayout", ui.gbox_xd_gz);
    row(ui.radio_12, "radio_12", "QRadioButton", ui.gbox_xd_gz);
    row(ui.radio_11, "radio_11", "QRadioButton", ui.gbox_xd_gz);
    row(ui.gbox_xd_xx, "gbox_xd_xx", "QGroupBox", ui.gbox_xd);
    row(ui.gridLayout, "gridLayout", "QGridLayout", ui.gbox_xd_xx);
    row(ui.radio_1, "radio_1", "QRadioButton", ui.gbox_xd_xx);
    row(ui.radio_2, "radio_2", "QRadioButton", ui.gbox_xd_xx);
    row(ui.radio_3, "radio_3", "QRadioButton", ui.gbox_xd_xx);
    row(ui.radio_4, "radio_4", "QRadioButton", ui.gbox_xd_xx);
    row(ui.radio_5, "radio_5", "QRadioButton", ui.gbox_xd_xx);
    row(ui.radio_6, "radio_6", "QRadioButton", ui.gbox_xd_xx);
    row(ui.gbox_xd_cz, "gbox_xd_cz", "QGroupBox", ui.gbox_xd);
    row(ui.gridLayout_2, "gridLayout_2", "QGridLayout", ui.gbox_xd_cz);
    row(ui.radio_7, "radio_7", "QRadioButton", ui.gbox_xd_cz);
    row(ui.radio_8, "radio_8", "QRadioButton", ui.gbox_xd_cz);
    row(ui.radio_9, "radio_9", "QRadioButton", ui.gbox_xd_cz);
    row(ui.gbox_xd_gz_2, "gbox_xd_gz_2", "QGroupBox", ui.gbox_xd);
    row(ui.gridLayout_4, "gridLayout_4", "QGridLayout", ui.gbox_xd_gz_2);
    // The one row where the member and the object name differ: radio_10 is called "radio_13". Code
    // that looks the button up by name must use the latter.
    row(ui.radio_10, "radio_13", "QRadioButton", ui.gbox_xd_gz_2);
    row(ui.gbox_other, "gbox_other", "QGroupBox", ui.centralwidget);
    row(ui.lb_date, "lb_date", "QLabel", ui.gbox_other);
    row(ui.btn_date, "btn_date", "QPushButton", ui.gbox_other);
    row(ui.lb_dz, "lb_dz", "QLabel", ui.gbox_other);
    row(ui.le_dz, "le_dz", "QLineEdit", ui.gbox_other);
    row(ui.btn_dz, "btn_dz", "QPushButton", ui.gbox_other);
    row(ui.combox_date, "combox_date", "QComboBox", ui.gbox_other);
    row(ui.btn_qk, "btn_qk", "QPushButton", ui.centralwidget);
    row(ui.btn_down, "btn_down", "QPushButton", ui.centralwidget);
    row(ui.gbox_qk, "gbox_qk", "QGroupBox", ui.centralwidget);
    row(ui.horizontalLayout_4, "horizontalLayout_4", "QHBoxLayout", ui.gbox_qk);
    row(ui.tableWidget, "tableWidget", "QTableWidget", ui.gbox_qk);
    row(ui.groupBox, "groupBox", "QGroupBox", ui.centralwidget);
    row(ui.btn_yw, "btn_yw", "QPushButton", ui.groupBox);
    row(ui.btn_sx, "btn_sx", "QPushButton", ui.groupBox);
    row(ui.btn_en, "btn_en", "QPushButton", ui.groupBox);
    row(ui.btn_df, "btn_df", "QPushButton", ui.groupBox);
    row(ui.btn_kx, "btn_kx", "QPushButton", ui.groupBox);
    row(ui.btn_wl, "btn_wl", "QPushButton", ui.groupBox);
    row(ui.btn_hx, "btn_hx", "QPushButton", ui.groupBox);
    row(ui.btn_sw, "btn_sw", "QPushButton", ui.groupBox);
    row(ui.btn_ls, "btn_ls", "QPushButton", ui.groupBox);
    row(ui.btn_dl, "btn_dl", "QPushButton", ui.groupBox);
    row(ui.btn_ms, "btn_ms", "QPushButton", ui.groupBox);
    row(ui.btn_ty, "btn_ty", "QPushButton", ui.groupBox);
    row(ui.btn_yy, "btn_yy", "QPushButton", ui.groupBox);
    row(ui.menubar, "menubar", "QMenuBar", window.get());
    row(ui.statusbar, "statusbar", "QStatusBar", window.get());
    // Belongs to the window rather than to a group box, as its buttons are spread over several
    // boxes.
    row(ui.btn_group, "btn_group", "QButtonGroup", window.get());
}

void TestForm::object_names_and_parents()
{
    QFETCH(QObject *, object);
    QFETCH(QString, name);
    QFETCH(QString, class_name);
    QFETCH(QObject *, parent);

    QVERIFY(object);
    QCOMPARE(object->objectName(), name);
    // className() gives the object's own class, so a subclass standing in for the expected type
    // would fail here.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), class_name);
    QCOMPARE(object->parent(), parent);
    // The search covers the whole tree below the window and returns the first match, so another
    // object of the same name found earlier would be caught.
    QCOMPARE(window->findChild<QObject *>(name), object);
}

// Covers what the table can't express: a name that must not exist, and a status bar label without
// any name, which can be reached only through ui.label.
void TestForm::renamed_and_unnamed_objects()
{
    QCOMPARE(window->findChild<QObject *>(QStringLiteral("radio_10")), nullptr);
    QCOMPARE(window->findChild<QRadioButton *>(QStringLiteral("radio_13")), ui.radio_10);
    QCOMPARE(ui.label->objectName(), QString());
    QCOMPARE(ui.label->parent(), ui.statusbar);
}

// The id is the number the rest of the program gets from the button group. It mostly follows the
// member name, but radio_11 has id 12 and radio_12 has id 11, so neither may be derived from the
// other.
void TestForm::grade_group_data()
{
    QTest::addColumn<QWidget *>("radio");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");

    const auto row = [](const char *name, QWidget *radio, int id, const char *text) {
        QTest::newRow(name) << radio << id << QString::fromUtf8(text);
    };
    row("radio_1", ui.radio_1, 1, "一年级");
    row("radio_2", ui.radio_2, 2, "二年级");
    row("radio_3", ui.radio_3, 3, "三年级");
    row("radio_4", ui.radio_4, 4, "四年级");
    row("radio_5", ui.radio_5, 5, "五年级");
    row("radio_6", ui.radio_6, 6, "六年级");
    row("radio_7", ui.radio_7, 7, "七年级");
    row("radio_8", ui.radio_8, 8, "八年级");
    row("radio_9", ui.radio_9, 9, "九年级");
    row("radio_10 is the junior review", ui.radio_10, 10, "中考复习");
    row("radio_11 is the senior review, id 12", ui.radio_11, 12, "高中复习");
    row("radio_12 is the senior course, id 11", ui.radio_12, 11, "高中课程");
}

void TestForm::grade_group()
{
    QFETCH(QWidget *, radio);
    QFETCH(int, id);
    QFETCH(QString, text);

    // The column holds a plain QWidget *, while the group's lookups need a button. The mapping is
    // then checked both ways, from button to id and back.
    auto *button = qobject_cast<QAbstractButton *>(radio);
    QVERIFY(button);
    QCOMPARE(ui.btn_group->id(button), id);
    QCOMPARE(ui.btn_group->button(id), button);
    QCOMPARE(button->text(), text);
}

// Uses a window of its own because its clicks would leave a button checked, and initial_state
// expects none.
void TestForm::grade_group_is_exclusive()
{
    QMainWindow fresh;
    Ui_MainWindow form;
    form.setupUi(&fresh);

    // buttons() lists them in the order they were added, which is neither id nor name order:
    // radio_11 comes before radio_12, and radio_10 is last.
    const QList<QAbstractButton *> order = {
        form.radio_1, form.radio_2, form.radio_3, form.radio_4,  form.radio_5,  form.radio_6,
        form.radio_7, form.radio_8, form.radio_9, form.radio_11, form.radio_12, form.radio_10,
    };
    QCOMPARE(form.btn_group->buttons(), order);
    QVERIFY(form.btn_group->exclusive());

    // Across group boxes: the group, not the box, decides.
    form.radio_3->click();
    QCOMPARE(form.btn_group->checkedId(), 3);
    form.radio_11->click();
    QCOMPARE(form.btn_group->checkedId(), 12);
    QVERIFY(!form.radio_3->isChecked());
    form.radio_10->click();
    QCOMPARE(form.btn_group->checkedId(), 10);
    QVERIFY(!form.radio_11->isChecked());
}

// Looks at the shared window before anyone has used it. No grade is chosen, which the group
// reports as id -1, and the thirteen subject buttons start enabled even though no week has been
// loaded.
void TestForm::initial_state()
{
    QCOMPARE(ui.btn_group->checkedButton(), nullptr);
    QCOMPARE(ui.btn_group->checkedId(), -1);
    for (QAbstractButton *radio : ui.btn_group->buttons()) QVERIFY(!radio->isChecked());
    const QList<QPushButton *> subjects = ui.groupBox->findChildren<QPushButton *>();
    QCOMPARE(subjects.size(), 13);
    for (QPushButton *subject : subjects) QVERIFY(subject->isEnabled());
    QCOMPARE(ui.tableWidget->rowCount(), 0);
    QCOMPARE(ui.combox_date->count(), 0);
    QCOMPARE(ui.le_dz->text(), QString());
    QCOMPARE(ui.le_dz->placeholderText(), QStringLiteral("默认D盘"));
    QCOMPARE(ui.le_dz->minimumSize(), QSize(100, 0));
    QCOMPARE(ui.label->text(), QStringLiteral("欢迎使用~！"));
    QVERIFY(ui.label->openExternalLinks());
    QVERIFY(ui.menubar->actions().isEmpty());
    QCOMPARE(ui.menubar->geometry(), QRect(0, 0, 653, 23));
}

// Calls setupUi in an empty directory and again after a korvane.png has been put there. The icon
// sizes tell the two apart: 256 x 256 for the built-in icon, 16 x 16 for the file.
void TestForm::icon_from_working_directory()
{
    // The working directory belongs to the whole process, and a failed check returns early, so a
    // destructor puts it back on every path out of the test.
    struct RestoreCurrent {
        QString path = QDir::currentPath();
        ~RestoreCurrent() { QDir::setCurrent(path); }
    } restore;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));

    captured_warnings.clear();
    // Installed around setupUi alone and removed before the check, so that only its own warnings
    // are collected and a failure is reported through the normal handler.
    const QtMessageHandler old_handler = qInstallMessageHandler(capture_warning);
    QMainWindow without_icon;
    Ui_MainWindow plain;
    plain.setupUi(&without_icon);
    qInstallMessageHandler(old_handler);
    QVERIFY2(captured_warnings.isEmpty(), qPrintable(captured_warnings.join('\n')));
    // Without a file of its own the window shows the icon built into the program.
    QCOMPARE(without_icon.windowIcon().availableSizes(), QList<QSize>({QSize(256, 256)}));

    // Made deliberately small so that it can't be mistaken for the built-in icon, and saved before
    // setupUi runs, since that is when the directory is searched.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(dir.filePath(QStringLiteral("korvane.png"))));
    QMainWindow with_icon;
    Ui_MainWindow iconic;
    iconic.setupUi(&with_icon);
    QCOMPARE(with_icon.windowIcon().availableSizes(), QList<QSize>({QSize(16, 16)}));
}

QTEST_MAIN(TestForm)
#include "tst_form.moc"
