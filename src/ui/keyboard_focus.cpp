#include "ui/keyboard_focus.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QTableWidget>

namespace keyboard_focus {

namespace {

void update_group_stop(QButtonGroup *group, QAbstractButton *first)
{
    QAbstractButton *stop = group->checkedButton() ? group->checkedButton() : first;
    for (QAbstractButton *button : group->buttons())
        button->setFocusPolicy(button == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

}  // namespace

void one_stop_for_group(QButtonGroup *group, QAbstractButton *first)
{
    update_group_stop(group, first);
    QObject::connect(group, QOverload<QAbstractButton *, bool>::of(&QButtonGroup::buttonToggled),
                     group, [group, first] { update_group_stop(group, first); });
}

void tab_past_cells(QTableWidget *table)
{
    table->setTabKeyNavigation(false);
    table->setFocusPolicy(Qt::ClickFocus);
}

void chain_cell_widget(QTableWidget *table, int row, int column)
{
    QWidget *widget = table->cellWidget(row, column);
    if (!widget) return;
    QWidget *before = table;
    for (int r = row - 1; r >= 0; --r) {
        if (QWidget *previous = table->cellWidget(r, column)) {
            before = previous;
            break;
        }
    }
    // The view scrolls to it when it takes focus, as to any widget placed in a cell.
    QWidget::setTabOrder(before, widget);
}

}  // namespace keyboard_focus
