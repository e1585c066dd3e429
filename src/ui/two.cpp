#include "ui/two.h"

#include "ui/screen_fit.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QRect>
#include <QStatusBar>
#include <QTableWidget>
#include <QTableWidgetItem>

namespace {
const int title_role = Qt::UserRole;
const int path_role = Qt::UserRole + 1;
}  // namespace

two::two(int x, int y, int w, int h, const QString &title, QWidget *parent)
    : QMainWindow(parent), x(x), y(y), w(w), h(h), title(title)
{
    init_ui();
    connect(tableWidget, &QTableWidget::itemClicked, this, &two::table_clicked);
    tableWidget->installEventFilter(this);
}

bool two::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tableWidget && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            const QModelIndex current = tableWidget->currentIndex();
            if (current.isValid())
                table_clicked(tableWidget->item(current.row(), current.column()));
            return true;
        }
        // Closes the picker as its title bar's button does, for the keyboard alone.
        if (key == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void two::place_beside(const QWidget *anchor)
{
    const QScreen *screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // Not framed yet: the anchor's frame stands for this one, on the same desktop.
    QMargins frame;
    QPoint wanted = screen->availableGeometry().topLeft();
    if (anchor) {
        const QRect outer = anchor->frameGeometry();
        const QRect inner = anchor->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
        wanted = outer.topRight() + QPoint(1, 0);
    }
    const QRect outer(wanted, size().grownBy(frame));
    move(screen_fit::placed_inside(outer, screen->availableGeometry()));
}

QTableWidgetItem *two::make_cell(const QString &title, const QString &path)
{
    auto *item = new QTableWidgetItem(title + QLatin1Char('#') + path);
    item->setData(title_role, title);
    item->setData(path_role, path);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

void two::init_ui()
{
    resize(w, h);
    setWindowTitle(title);
    statusbar = new QStatusBar(this);
    setStatusBar(statusbar);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    statusbar->showMessage(QStringLiteral("  点击课程即可加入下载列表"));
    tabel(w, h);
}

void two::tabel(int w, int h)
{
    tableWidget = new QTableWidget(this);
    tableWidget->setGeometry(QRect(10, 10, w - 20, h - 35));
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setColumnCount(y);
    tableWidget->setRowCount(x);
    tableWidget->setStyleSheet(QStringLiteral("selection-background-color:pink"));
    tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // An edited cell would lose its "#" and with it the lesson's path.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->raise();
}

void two::table_clicked(QTableWidgetItem *item)
{
    if (!item || item->tableWidget() != tableWidget) return;
    const int column = item->column();
    const QTableWidgetItem *header = tableWidget->horizontalHeaderItem(column);
    const QString heading = header ? header->text() : QString();

    QString lesson_title;
    QString lesson_path;
    const QVariant path_data = item->data(path_role);
    if (path_data.isValid()) {
        lesson_title = item->data(title_role).toString();
        lesson_path = path_data.toString();
    } else {
        // A plain cell from elsewhere: title and path meet at the first "#".
        const QString text = item->text();
        const int hash = text.indexOf(QLatin1Char('#'));
        if (hash < 0) return;  // no path, nothing a download could use
        lesson_title = text.left(hash);
        lesson_path = text.mid(hash + 1);
    }

    const QString lesson_name = heading == QStringLiteral("课程名")
                                    ? lesson_title
                                    : heading + QLatin1Char('-') + lesson_title;
    emit select_signal(lesson_name, lesson_path);
}
