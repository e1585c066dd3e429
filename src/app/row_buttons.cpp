// The rows' delete buttons. A small table has one in every row. A large one has them only in
// the rows in view and near it: Qt walks every widget placed in a table at each change of its
// layout, which thousands of rows would make a long freeze.
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>

#include "app/main_korvane.h"
#include "app/texts.h"
#include "ui/keyboard_focus.h"

namespace {

const char *const serial_property = "korvane_serial";
// Rows above and below the view that have their buttons too.
constexpr int rows_beside_view = 30;

}  // namespace

int MainKorvane::all_buttons_limit = 300;

void MainKorvane::wire_row_buttons()
{
    button_sync = new QTimer(this);
    button_sync->setSingleShot(true);
    connect(button_sync, &QTimer::timeout, this, &MainKorvane::sync_row_buttons);
    const auto later = [this] {
        if (tableWidget->rowCount() > all_buttons_limit) button_sync->start(0);
    };
    connect(tableWidget->verticalScrollBar(), &QScrollBar::valueChanged, this, later);
    connect(tableWidget->verticalScrollBar(), &QScrollBar::rangeChanged, this, later);
}

void MainKorvane::make_row_button(int row)
{
    const quint64 serial = row_serial(row);
    const SelectedLesson *lesson = dict_subject.find(serial);
    if (!lesson || tableWidget->cellWidget(row, 0)) return;
    auto *button = new QPushButton(QStringLiteral("删除"));
    button->resize(45, 30);
    button->setProperty(serial_property, serial);
    connect(button, &QPushButton::clicked, this, &MainKorvane::delete_slot);
    // Heard as "删除" with the lesson it takes away.
    button->setAccessibleDescription(lesson->name);
    tableWidget->setCellWidget(row, 0, button);
    keyboard_focus::keep_off_tab_chain(button);
    live_buttons << button;
}

void MainKorvane::row_put(int row)
{
    if (row < all_buttons_limit) {
        make_row_button(row);
    } else {
        button_sync->start(0);
    }
}

quint64 MainKorvane::button_serial(const QObject *button)
{
    return button ? button->property(serial_property).toULongLong() : 0;
}

void MainKorvane::sync_row_buttons()
{
    const int rows = tableWidget->rowCount();
    int first = 0;
    int last = rows - 1;
    if (rows > all_buttons_limit) {
        const int top = tableWidget->rowAt(0);
        const int bottom = tableWidget->rowAt(tableWidget->viewport()->height() - 1);
        first = qMax(0, (top < 0 ? 0 : top) - rows_beside_view);
        last = qMin(rows - 1, (bottom < 0 ? rows - 1 : bottom) + rows_beside_view);
        if (top < 0) last = qMin(rows - 1, first + 2 * rows_beside_view);
    }
    QVector<QPointer<QPushButton>> kept;
    for (const QPointer<QPushButton> &button : live_buttons) {
        if (!button) continue;
        const int row = row_of_lesson(button_serial(button));
        if (row >= first && row <= last && tableWidget->cellWidget(row, 0) == button) {
            kept << button;
        } else if (row >= 0 && tableWidget->cellWidget(row, 0) == button && !button->hasFocus()) {
            tableWidget->removeCellWidget(row, 0);
        } else if (row >= 0) {
            kept << button;
        }
    }
    live_buttons = kept;
    for (int r = first; r <= last; ++r) make_row_button(r);
}
