#pragma once

#include <QMainWindow>
#include <QPair>
#include <QString>
#include <QVector>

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

    // The lesson name a cell under this heading stands for.
    static QString lesson_name(const QString &heading, const QString &title);

    // Moves (never resizes) the window beside `anchor` and inside the free area of
    // `anchor`'s screen; where it is taller than that area, its top stays on screen.
    void place_beside(const QWidget *anchor);

    int x;
    int y;
    int w;
    int h;
    QString title;
    QStatusBar *statusbar = nullptr;
    QTableWidget *tableWidget = nullptr;

signals:
    void select_signal(QString lesson_name, QString lesson_path);
    // Every lesson of the picker at once (Ctrl+A, "全部添加"): (lesson name, lesson page path),
    // column by column, each column top to bottom.
    void select_all_signal(QVector<QPair<QString, QString>> lessons);

public slots:
    void table_clicked(QTableWidgetItem *item);
    void select_all();

protected:
    // Enter or Space on a lesson picks it as a click does.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Name and path of a lesson cell; false for a cell without a path.
    bool lesson_of(const QTableWidgetItem *item, QString &name, QString &path) const;
    void init_ui();
    void tabel(int w, int h);
};
