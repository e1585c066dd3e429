/*
 * Presents a QTableWidget to assistive tools as a grid of children: the column headings first,
 * then each row led by its own heading. AccessibleTable makes a TablePlace when a position is
 * first asked for, registers it with Qt and keeps its id in places, so later requests reach the
 * same interface. A place stores no text or state but reads the model, header or cell button at
 * each query. Its position is fixed, so a change of the table's shape discards all places. The
 * functions in accessible_table raise name, description and focus events through those same
 * places.
 */
#include "ui/accessible_table.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>

#include "ui/accessibility.h"
#include "ui/accessible_leaf.h"

namespace {

// Packs a position into one map key, row in the high half and column in the low half. Adding 1
// turns the -1 of a heading into 0, so the corner is key 0 and row 2, column 0 gives 3 in the high
// half and 1 in the low.
quint64 key_of(int row, int column)
{
    return (quint64(quint32(row + 1)) << 32) | quint32(column + 1);
}

// One place of a table: a cell, a column's or a row's heading (row or column -1), the corner.
class TablePlace : public AccessibleLeaf,
                   public QAccessibleActionInterface,
                   public QAccessibleTableCellInterface {
public:
    TablePlace(QTableWidget *table, int row, int column)
        : AccessibleLeaf(table), view(table), row(row), column(column)
    {
    }

    // The view is tested first because it turns null when the table is destroyed. A heading's -1
    // is below any count, so column headings stay valid in a table with no rows.
    bool isValid() const override
    {
        return view && row < view->model()->rowCount() && column < view->model()->columnCount();
    }

    // The source depends on the place: the header data for headings, the button where the cell
    // holds one, otherwise the item's roles. The corner has no text.
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || (row < 0 && column < 0)) return QString();
        if (row < 0 || column < 0) {
            if (t != QAccessible::Name) return QString();
            return row < 0 ? view->model()->headerData(column, Qt::Horizontal).toString()
                           : view->model()->headerData(row, Qt::Vertical).toString();
        }
        if (const QAbstractButton *b = button()) {
            if (t == QAccessible::Name)
                return b->accessibleName().isEmpty() ? b->text() : b->accessibleName();
            return t == QAccessible::Description ? b->accessibleDescription() : QString();
        }
        const QModelIndex i = index();
        if (t == QAccessible::Name) {
            // A role that is set wins even if its string is empty; the displayed text stands in
            // only when the role was never set.
            const QVariant own = i.data(Qt::AccessibleTextRole);
            return own.isValid() ? own.toString() : i.data(Qt::DisplayRole).toString();
        }
        if (t == QAccessible::Description) return i.data(Qt::AccessibleDescriptionRole).toString();
        return QString();
    }

    // Screen coordinates, as Qt expects of an accessible rectangle. Section and cell positions are
    // relative to a viewport, so they are mapped through the viewport of the header or table they
    // came from.
    QRect rect() const override
    {
        if (!isValid()) return QRect();
        if (row < 0 && column >= 0) {
            const QHeaderView *h = view->horizontalHeader();
            const QPoint at(h->sectionViewportPosition(column), 0);
            return QRect(h->viewport()->mapToGlobal(at),
                         QSize(h->sectionSize(column), h->height()));
        }
        if (column < 0 && row >= 0) {
            const QHeaderView *h = view->verticalHeader();
            const QPoint at(0, h->sectionViewportPosition(row));
            return QRect(h->viewport()->mapToGlobal(at), QSize(h->width(), h->sectionSize(row)));
        }
        if (row < 0) return QRect();
        const QRect r = view->visualRect(index());
        return QRect(view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::Role role() const override
    {
        if (row < 0 && column < 0) return QAccessible::Pane;
        if (row < 0) return QAccessible::ColumnHeader;
        if (column < 0) return QAccessible::RowHeader;
        return button() ? QAccessible::Button : QAccessible::Cell;
    }

    // Headings report only whether the table is disabled. A cell with a button takes focus and
    // enabled state from that button, and is disabled if either the button or the table is; a
    // plain cell uses the model's flags and the view's selection mode.
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.disabled = !view->isEnabled();
        if (row < 0 || column < 0) return s;
        s.offscreen = !view->viewport()->rect().intersects(view->visualRect(index()));
        if (const QAbstractButton *b = button()) {
            s.focusable = b->focusPolicy() != Qt::NoFocus;
            s.focused = b->hasFocus();
            s.disabled = s.disabled || !b->isEnabled();
            return s;
        }
        const Qt::ItemFlags flags = view->model()->flags(index());
        if (view->selectionMode() != QAbstractItemView::NoSelection &&
            flags.testFlag(Qt::ItemIsSelectable)) {
            s.selectable = true;
            s.selected = isSelected();
        }
        s.focusable = view->focusPolicy() != Qt::NoFocus;
        // The table widget holds the keyboard focus for its plain cells, so a cell counts as
        // focused only when it is also the current one.
        s.focused = view->hasFocus() && view->currentIndex() == index();
        s.disabled = s.disabled || !flags.testFlag(Qt::ItemIsEnabled);
        return s;
    }

    // The casts matter: each base class has its own address within the object, and a void pointer
    // can't be adjusted later. Headings and the corner offer neither interface.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (row < 0 || column < 0) return nullptr;
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        if (!isValid() || row < 0 || column < 0) return {};
        return {pressAction(), setFocusAction()};
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    void doAction(const QString &action) override
    {
        if (!isValid() || row < 0 || column < 0 || !view->isEnabled()) return;
        if (QAbstractButton *b = button()) {
            // As Qt's own button does it: the click comes from the event loop.
            if (action == pressAction() && b->isEnabled()) b->animateClick();
            if (action == setFocusAction()) b->setFocus(Qt::OtherFocusReason);
            return;
        }
        // A persistent index follows its cell if rows or columns move before the timer fires, and
        // turns invalid if the cell is removed.
        const QPersistentModelIndex target(index());
        if (action == setFocusAction()) {
            // The current cell is set before the focus arrives, so whoever reacts to the focus
            // already finds this cell as the current one.
            view->setCurrentIndex(target);
            view->setFocus(Qt::OtherFocusReason);
        } else if (action == pressAction()) {
            // A click, after the caller has its answer: what it starts may take a while.
            QTableWidget *table = view.data();
            // With the table as context, the call is dropped if the table is destroyed first.
            QTimer::singleShot(0, table, [table, target] {
                if (!target.isValid()) return;
                // Made current before the signal, so a slot that reads the table's current cell
                // sees the one pressed.
                table->setCurrentIndex(target);
                emit table->clicked(target);
            });
        }
    }

    bool isSelected() const override
    {
        return view->selectionModel() && view->selectionModel()->isSelected(index());
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return heading(-1, column); }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return heading(row, -1); }
    int columnIndex() const override { return column; }
    int rowIndex() const override { return row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    int row_at() const { return row; }
    int column_at() const { return column; }

private:
    QModelIndex index() const { return view->model()->index(row, column); }
    // Gives nullptr for headings and for a cell widget that is not itself a button; the callers
    // then treat the place as a plain cell.
    QAbstractButton *button() const
    {
        return row >= 0 && column >= 0
                   ? qobject_cast<QAbstractButton *>(view->cellWidget(row, column))
                   : nullptr;
    }
    // Asks the table's interface for the place instead of making one, so a heading reached from a
    // cell is the same object as in the tree. The cell at row 3, column 1 has its row heading at
    // (3, -1) and its column heading at (-1, 1).
    QList<QAccessibleInterface *> heading(int r, int c) const
    {
        auto *owner = dynamic_cast<AccessibleTable *>(parent());
        QAccessibleInterface *h = owner ? owner->place(r, c) : nullptr;
        return h ? QList<QAccessibleInterface *>{h} : QList<QAccessibleInterface *>{};
    }

    // The same widget as the base's holder, kept here with its table type.
    QPointer<QTableWidget> view;
    // Row and column also form the key in places, so a place is never moved, only discarded.
    const int row;
    const int column;
};

}  // namespace

namespace accessible_table {
// Declared ahead because modelChange calls it before its definition.
void focus_current(QTableWidget *table);
}

AccessibleTable::AccessibleTable(QTableWidget *table) : QAccessibleWidget(table, QAccessible::Table)
{
}

// Qt holds the places under their ids, so they have to be deleted by id along with the table's
// interface.
AccessibleTable::~AccessibleTable() { forget_places(); }

QTableWidget *AccessibleTable::table() const { return static_cast<QTableWidget *>(widget()); }

void *AccessibleTable::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

int AccessibleTable::rowCount() const { return table()->model()->rowCount(); }

int AccessibleTable::columnCount() const { return table()->model()->columnCount(); }

// One extra row and column hold the headings: 2 rows and 3 columns make 3 * 4 = 12 children.
int AccessibleTable::childCount() const { return (rowCount() + 1) * (columnCount() + 1); }

// Children are numbered row by row from the corner. With 3 columns the width is 4, so index 0 is
// the corner, index 1 the heading of column 0, and index 5 gives 5 / 4 - 1 = 0 and 5 % 4 - 1 = 0,
// the first cell.
QAccessibleInterface *AccessibleTable::child(int index) const
{
    if (index < 0 || index >= childCount()) return nullptr;
    const int width = columnCount() + 1;
    return place(index / width - 1, index % width - 1);
}

// The inverse of child, and it must stay so: with 3 columns, cell (0, 0) gives 1 * 4 + 0 + 1 = 5.
// Interfaces that are not places, or belong to another table, give -1.
int AccessibleTable::indexOfChild(const QAccessibleInterface *child) const
{
    const auto *p = dynamic_cast<const TablePlace *>(child);
    if (!p || p->table() != this) return -1;
    return (p->row_at() + 1) * (columnCount() + 1) + p->column_at() + 1;
}

// Every place is made here, on first request, even from const methods. Row or column -1 means a
// heading; anything outside the table gives nullptr. The pointer is good only until forget_places
// runs, so callers should ask again rather than keep it.
QAccessibleInterface *AccessibleTable::place(int row, int column) const
{
    if (row < -1 || column < -1 || row >= rowCount() || column >= columnCount()) return nullptr;
    const quint64 key = key_of(row, column);
    // A missing key yields id 0, which Qt never gives to an interface, so 0 means the place has
    // yet to be made.
    if (const QAccessible::Id id = places.value(key)) return QAccessible::accessibleInterface(id);
    auto *made = new TablePlace(table(), row, column);
    places.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
}

// Deleting by id destroys the interfaces too. The map is emptied so that place can't look up a
// dead id, and the freed id is taken last, once all deletions are done.
void AccessibleTable::forget_places()
{
    for (const QAccessible::Id id : qAsConst(places)) QAccessible::deleteAccessibleInterface(id);
    places.clear();
    accessibility::take_freed_id();
}

// Takes screen coordinates. A point inside the viewport but past the last cell gives nullptr
// without trying the header.
QAccessibleInterface *AccessibleTable::childAt(int x, int y) const
{
    const QPoint global(x, y);
    const QWidget *viewport = table()->viewport();
    const QPoint inside = viewport->mapFromGlobal(global);
    if (viewport->rect().contains(inside)) {
        const QModelIndex i = table()->indexAt(inside);
        return i.isValid() ? place(i.row(), i.column()) : nullptr;
    }
    const QHeaderView *h = table()->horizontalHeader();
    const QPoint on_header = h->mapFromGlobal(global);
    if (h->isVisible() && h->rect().contains(on_header)) {
        const int c = h->logicalIndexAt(on_header);
        return c >= 0 ? place(-1, c) : nullptr;
    }
    return nullptr;
}

// While the table itself has the focus, the current cell stands for it; otherwise, as when a
// widget inside a cell has it, the base class looks for the child.
QAccessibleInterface *AccessibleTable::focusChild() const
{
    const QModelIndex current = table()->currentIndex();
    if (table()->hasFocus() && current.isValid()) return place(current.row(), current.column());
    return QAccessibleWidget::focusChild();
}

// Keeps headings out: place would accept -1, but a cell is asked for here.
QAccessibleInterface *AccessibleTable::cellAt(int row, int column) const
{
    return row >= 0 && column >= 0 ? place(row, column) : nullptr;
}

int AccessibleTable::selectedCellCount() const
{
    return table()->selectionModel()->selectedIndexes().size();
}

QList<QAccessibleInterface *> AccessibleTable::selectedCells() const
{
    QList<QAccessibleInterface *> cells;
    for (const QModelIndex &i : table()->selectionModel()->selectedIndexes())
        if (QAccessibleInterface *cell = place(i.row(), i.column())) cells << cell;
    return cells;
}

QString AccessibleTable::columnDescription(int column) const
{
    return table()->model()->headerData(column, Qt::Horizontal).toString();
}

QString AccessibleTable::rowDescription(int row) const
{
    return table()->model()->headerData(row, Qt::Vertical).toString();
}

QList<int> AccessibleTable::selectedColumns() const
{
    QList<int> columns;
    for (const QModelIndex &i : table()->selectionModel()->selectedColumns()) columns << i.column();
    return columns;
}

// Qt lists a row here only if all of it is selected, so a single selected cell adds nothing;
// selectedColumns works likewise.
QList<int> AccessibleTable::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &i : table()->selectionModel()->selectedRows()) rows << i.row();
    return rows;
}

bool AccessibleTable::isColumnSelected(int column) const
{
    return table()->selectionModel()->isColumnSelected(column, QModelIndex());
}

bool AccessibleTable::isRowSelected(int row) const
{
    return table()->selectionModel()->isRowSelected(row, QModelIndex());
}

// True means the request was passed to the view, whose selection mode and behaviour decide what
// ends up selected.
bool AccessibleTable::selectRow(int row)
{
    if (table()->selectionMode() == QAbstractItemView::NoSelection || row < 0 || row >= rowCount())
        return false;
    table()->selectRow(row);
    return true;
}

bool AccessibleTable::selectColumn(int column)
{
    if (table()->selectionMode() == QAbstractItemView::NoSelection || column < 0 ||
        column >= columnCount())
        return false;
    table()->selectColumn(column);
    return true;
}

// Deselects the range from the first to the last column and leaves other rows alone. Without
// columns there is no last index to build the range from, hence the early false.
bool AccessibleTable::unselectRow(int row)
{
    if (row < 0 || row >= rowCount() || columnCount() == 0) return false;
    const QAbstractItemModel *m = table()->model();
    table()->selectionModel()->select(
        QItemSelection(m->index(row, 0), m->index(row, columnCount() - 1)),
        QItemSelectionModel::Deselect);
    return true;
}

bool AccessibleTable::unselectColumn(int column)
{
    if (column < 0 || column >= columnCount() || rowCount() == 0) return false;
    const QAbstractItemModel *m = table()->model();
    table()->selectionModel()->select(
        QItemSelection(m->index(0, column), m->index(rowCount() - 1, column)),
        QItemSelectionModel::Deselect);
    return true;
}

// Changed data needs nothing here, since places read the model at each query. After any other
// change, pointers obtained from place earlier are dead.
void AccessibleTable::modelChange(QAccessibleTableModelChangeEvent *event)
{
    // A place keeps its row and column: rows or columns that come or go move every place.
    if (event->modelChangeType() == QAccessibleTableModelChangeEvent::DataChanged) return;
    forget_places();
    // The view told of its new current cell before the rows moved, under a place now gone:
    // it is told again once the change is over.
    if (!table()->hasFocus()) return;
    QPointer<QTableWidget> view(table());
    // The focus is tested again when the timer fires, as it may have left the table in the
    // meantime.
    QTimer::singleShot(0, view, [view] {
        if (view && view->hasFocus()) accessible_table::focus_current(view);
    });
}

namespace accessible_table {

// Only raises the event; the new description must already be in the item or button, because
// listeners read it back through the place.
void description_changed(QTableWidget *table, int row, int column)
{
    auto *iface = dynamic_cast<AccessibleTable *>(QAccessible::queryAccessibleInterface(table));
    if (QAccessibleInterface *cell = iface ? iface->place(row, column) : nullptr) {
        QAccessibleEvent event(cell, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// Does nothing without a current cell, or if the table's interface is not an AccessibleTable.
void focus_current(QTableWidget *table)
{
    const QModelIndex current = table->currentIndex();
    auto *iface = dynamic_cast<AccessibleTable *>(QAccessible::queryAccessibleInterface(table));
    if (!iface || !current.isValid()) return;
    if (QAccessibleInterface *cell = iface->place(current.row(), current.column())) {
        QAccessibleEvent event(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

// Stores the name in the item, so a cell without an item is left alone.
void set_name(QTableWidget *table, int row, int column, const QString &name)
{
    QTableWidgetItem *item = table->item(row, column);
    // An unchanged name ends here, which spares listeners a needless event. An unset role reads as
    // an empty string, so an empty name on an unnamed item also changes nothing.
    if (!item || item->data(Qt::AccessibleTextRole).toString() == name) return;
    // Stored before the event goes out, since text reads this role when a listener asks for the
    // name.
    item->setData(Qt::AccessibleTextRole, name);
    auto *iface = dynamic_cast<AccessibleTable *>(QAccessible::queryAccessibleInterface(table));
    if (QAccessibleInterface *cell = iface ? iface->place(row, column) : nullptr) {
        QAccessibleEvent event(cell, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace accessible_table
