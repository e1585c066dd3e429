#pragma once

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSize>
#include <QStatusBar>
#include <QTableWidget>
#include <QWidget>

// The main window's fixed size in logical pixels, menu bar and status bar included.
inline constexpr QSize main_window_size(653, 732);

// The main window's widgets at their fixed places, written the way the form
// compiler would write them. Builds and names widgets only; connects nothing.
class Ui_MainWindow {
public:
    QWidget *centralwidget;
    QGroupBox *gbox_xd;
    QGroupBox *gbox_xd_gz;
    QGridLayout *gridLayout_3;
    QRadioButton *radio_12;
    QRadioButton *radio_11;
    QGroupBox *gbox_xd_xx;
    QGridLayout *gridLayout;
    QRadioButton *radio_1;
    QRadioButton *radio_2;
    QRadioButton *radio_3;
    QRadioButton *radio_4;
    QRadioButton *radio_5;
    QRadioButton *radio_6;
    QGroupBox *gbox_xd_cz;
    QGridLayout *gridLayout_2;
    QRadioButton *radio_7;
    QRadioButton *radio_8;
    QRadioButton *radio_9;
    QGroupBox *gbox_xd_gz_2;
    QGridLayout *gridLayout_4;
    QRadioButton *radio_10;
    QGroupBox *gbox_other;
    QLabel *lb_date;
    QPushButton *btn_date;
    QLabel *lb_dz;
    QLineEdit *le_dz;
    QPushButton *btn_dz;
    QComboBox *combox_date;
    QPushButton *btn_qk;
    QPushButton *btn_down;
    QGroupBox *gbox_qk;
    QHBoxLayout *horizontalLayout_4;
    QTableWidget *tableWidget;
    QGroupBox *groupBox;
    QPushButton *btn_hx;
    QPushButton *btn_dl;
    QPushButton *btn_yy;
    QPushButton *btn_yw;
    QPushButton *btn_wl;
    QPushButton *btn_ls;
    QPushButton *btn_sx;
    QPushButton *btn_kx;
    QPushButton *btn_ms;
    QPushButton *btn_en;
    QPushButton *btn_ty;
    QPushButton *btn_sw;
    QPushButton *btn_df;
    QMenuBar *menubar;
    QStatusBar *statusbar;
    QLabel *label;
    QButtonGroup *btn_group;

    void setupUi(QMainWindow *MainWindow);
    void retranslateUi(QMainWindow *MainWindow);
};

namespace Ui {
class MainWindow : public Ui_MainWindow {};
}  // namespace Ui
