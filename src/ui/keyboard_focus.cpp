#include "ui/keyboard_focus.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>

#include "ui/accessible_table.h"

namespace keyboard_focus {

namespace {

// A label without a link is no stop: focus that Tab brings there goes on the same way.
class LinkStops : public QObject {
public:
    explicit LinkStops(QLabel *label) : QObject(label), label(label) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != label || event->type() != QEvent::FocusIn || passing_on) return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return false;
        const bool forward = reason == Qt::TabFocusReason;
        if (label->text().contains(QLatin1String("<a "))) {
            // In at the first link going forward, at the last going back, and selected, so
            // that it shows where the focus is: the label's own step from link to link does
            // that from the far end of its text.
            passing_on = true;
            QCoreApplication::sendEvent(label, event);
            passing_on = false;
            QTextDocument shown;
            shown.setHtml(label->text());
            label->setSelection(forward ? 0 : shown.characterCount() - 1, 0);
            QKeyEvent step(QEvent::KeyPress, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                           Qt::NoModifier);
            QCoreApplication::sendEvent(label, &step);
            return true;
        }
        QWidget *next = label;
        // Bounded: the chain is a ring, and every widget of the window is on it once.
        for (int steps = 0; steps < 10000; ++steps) {
            next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
            if (next == label) return false;
            if (next->window() == label->window() && next->isVisible() && next->isEnabled() &&
                (next->focusPolicy() & Qt::TabFocus) && !next->focusProxy()) {
                next->setFocus(reason);
                // Qt tells assistive tools of the label's focus after this one's, and a screen
                // reader would stay on the label: this one is told again, last.
                QTimer::singleShot(0, next, [next] {
                    if (!next->hasFocus()) return;
                    QAccessibleEvent event(next, QAccessible::Focus);
                    QAccessible::updateAccessibility(&event);
                });
                return true;
            }
        }
        return false;
    }

private:
    QLabel *label;
    bool passing_on = false;  // the label takes its focus event first
};

// The current row's cell in the name column has the focus; Delete presses the row's button.
class RowKeys : public QObject {
public:
    RowKeys(QTableWidget *table, int name_column, int button_column)
        : QObject(table), table(table), name_column(name_column), button_column(button_column)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != table) return false;
        if (event->type() == QEvent::FocusIn) {
            // Before the view's own handling, which tells assistive tools of the current cell.
            const QModelIndex current = table->currentIndex();
            const int row = current.isValid() ? current.row() : 0;
            if (row < table->rowCount() && current.column() != name_column)
                table->selectionModel()->setCurrentIndex(table->model()->index(row, name_column),
                                                         QItemSelectionModel::NoUpdate);
            // Qt tells of the table's focus after its cell's, and a screen reader then reads
            // the table alone: the row is told once more, last.
            QTimer::singleShot(0, table, [table = table] {
                if (table->hasFocus()) accessible_table::focus_current(table);
            });
            return false;
        }
        if (event->type() != QEvent::KeyPress ||
            static_cast<QKeyEvent *>(event)->key() != Qt::Key_Delete ||
            static_cast<QKeyEvent *>(event)->modifiers() != Qt::NoModifier)
            return false;
        const QModelIndex current = table->currentIndex();
        auto *button =
            current.isValid()
                ? qobject_cast<QAbstractButton *>(table->cellWidget(current.row(), button_column))
                : nullptr;
        if (button && button->isEnabled()) button->click();
        return button != nullptr;
    }

private:
    QTableWidget *table;
    const int name_column;
    const int button_column;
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
    QObject::connect(group, QOverload<QAbstractButton *, bool>::of(&QButtonGroup::buttonToggled),
                     group, [group, first] { update_group_stop(group, first); });
}

void rows_by_arrows(QTableWidget *table, int name_column, int button_column)
{
    table->setTabKeyNavigation(false);
    table->setFocusPolicy(Qt::StrongFocus);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->installEventFilter(new RowKeys(table, name_column, button_column));
    QObject::connect(table->selectionModel(), &QItemSelectionModel::currentChanged, table,
                     [table, name_column](const QModelIndex &now) {
                         if (now.isValid() && now.column() != name_column)
                             table->setCurrentIndex(now.siblingAtColumn(name_column));
                     });
}

void keep_off_tab_chain(QWidget *placed)
{
    if (placed) placed->setFocusPolicy(Qt::NoFocus);
}

void links_by_keyboard(QLabel *label, QWidget *after)
{
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // A click follows a link without taking the focus from where the user works.
    label->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(after, label);
    label->installEventFilter(new LinkStops(label));
}

}  // namespace keyboard_focus
