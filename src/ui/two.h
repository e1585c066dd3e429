#pragma once

#include <QMainWindow>
#include <QString>

class QStatusBar;
class QTableWidget;
class QTableWidgetItem;

// The lesson picker: one subject's lessons in a table; a click on a lesson reports it.
class two : public QMainWindow {
    Q_OBJECT

public:
    two(int x, int y, int w, int h, const QString &title, QWidget *parent = nullptr);

    // A lesson cell: shows "title#path" and carries both parts as data, so a "#" inside
    // the title cannot move the split.
    static QTableWidgetItem *make_cell(const QString &title, const QString &path);

    int x;
    int y;
    int w;
    int h;
    QString title;
    QStatusBar *statusbar = nullptr;
    QTableWidget *tableWidget = nullptr;

signals:
    void select_signal(QString lesson_name, QString lesson_path);

public slots:
    void table_clicked(QTableWidgetItem *item);

private:
    void init_ui();
    void tabel(int w, int h);
};
