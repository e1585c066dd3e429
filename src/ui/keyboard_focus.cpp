#include "ui/keyboard_focus.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QTableWidget>

namespace keyboard_focus {

namespace {

// Scrolls the table to a cell widget that takes focus, so the user sees where Tab went.
class CellScroller : public QObject {
public:
    explicit CellScroller(QTableWidget *table) : QObject(table), table(table)
    {
        setObjectName(QStringLiteral("cell_scroller"));
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            if (auto *widget = qobject_cast<QWidget *>(watched)) {
                const QModelIndex index = table->indexAt(widget->geometry().center());
                if (index.isValid()) table->scrollTo(index);
            }
        }
        return false;
    }

private:
    QTableWidget *table;
};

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
    QObject::connect(group, QOverload<QAbstractButton *, bool>::of(&QButtonGroup::buttonToggled), group,
                     [group, first] { update_group_stop(group, first); });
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
    QWidget::setTabOrder(before, widget);
    QObject *scroller = table->findChild<QObject *>(QStringLiteral("cell_scroller"),
                                                    Qt::FindDirectChildrenOnly);
    if (!scroller) scroller = new CellScroller(table);
    widget->installEventFilter(scroller);
}

}  // namespace keyboard_focus
