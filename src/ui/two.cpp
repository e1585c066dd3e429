#include "ui/two.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QRect>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "ui/accessibility.h"
#include "ui/screen_fit.h"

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
    tableWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableWidget, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(this);
        QAction *all = menu.addAction(QStringLiteral("全部添加"), this, &two::select_all);
        all->setShortcut(QKeySequence::SelectAll);
        all->setEnabled(tableWidget->rowCount() > 0);
        menu.exec(tableWidget->viewport()->mapToGlobal(at));
    });
}

bool two::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tableWidget && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Adds every lesson where the table would only select every cell.
        if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::SelectAll)) {
            select_all();
            return true;
        }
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
    // Heard by its title: the path is for the program.
    item->setData(Qt::AccessibleTextRole, title);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

void two::init_ui()
{
    accessibility::install();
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
    tableWidget->setAccessibleName(QStringLiteral("课程列表"));
    tableWidget->setColumnCount(y);
    tableWidget->setRowCount(x);
    tableWidget->setStyleSheet(QStringLiteral("selection-background-color:pink"));
    tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // An edited cell would lose its "#" and with it the lesson's path.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->raise();
}

QString two::lesson_name(const QString &heading, const QString &title)
{
    return heading == QStringLiteral("课程名") ? title : heading + QLatin1Char('-') + title;
}

bool two::lesson_of(const QTableWidgetItem *item, QString &name, QString &path) const
{
    if (!item || item->tableWidget() != tableWidget) return false;
    const QTableWidgetItem *header = tableWidget->horizontalHeaderItem(item->column());
    const QString heading = header ? header->text() : QString();

    QString lesson_title;
    const QVariant path_data = item->data(path_role);
    if (path_data.isValid()) {
        lesson_title = item->data(title_role).toString();
        path = path_data.toString();
    } else {
        // A plain cell from elsewhere: title and path meet at the first "#".
        const QString text = item->text();
        const int hash = text.indexOf(QLatin1Char('#'));
        if (hash < 0) return false;  // no path, nothing a download could use
        lesson_title = text.left(hash);
        path = text.mid(hash + 1);
    }
    name = lesson_name(heading, lesson_title);
    return true;
}

void two::table_clicked(QTableWidgetItem *item)
{
    QString name, path;
    if (lesson_of(item, name, path)) emit select_signal(name, path);
}

void two::select_all()
{
    QVector<QPair<QString, QString>> lessons;
    for (int c = 0; c < tableWidget->columnCount(); ++c) {
        for (int r = 0; r < tableWidget->rowCount(); ++r) {
            QString name, path;
            if (lesson_of(tableWidget->item(r, c), name, path)) lessons.append({name, path});
        }
    }
    if (!lessons.isEmpty()) emit select_all_signal(lessons);
}
