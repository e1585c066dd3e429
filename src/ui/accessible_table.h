#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QString>

class QTableWidget;

// A QTableWidget as assistive tools see it: Qt's own view lists the cells but offers only
// selection on them, and leaves out the widgets placed in cells. Here a cell's Press does
// what a click does, and a cell holding a button is that button.
//
// Children are numbered as Qt's table numbers them (a corner, the column headings, then each
// row's heading and cells), so the focus events the view sends itself find the right cell.
class AccessibleTable : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit AccessibleTable(QTableWidget *table);
    ~AccessibleTable() override;

    QTableWidget *table() const;

    void *interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface *> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return selectedColumns().size(); }
    int selectedRowCount() const override { return selectedRows().size(); }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent *event) override;

    // The place's interface, made once and kept until the table's shape changes; row or
    // column -1 is the heading of a column or of a row.
    QAccessibleInterface *place(int row, int column) const;

private:
    void forget_places();

    mutable QHash<quint64, QAccessible::Id> places;
};

namespace accessible_table {
// Tells assistive tools that the accessible description of a cell changed.
void description_changed(QTableWidget *table, int row, int column);
// Tells assistive tools that the table's current cell has the focus.
void focus_current(QTableWidget *table);
// Gives a cell the accessible name `name`, whatever it shows, and tells assistive tools.
void set_name(QTableWidget *table, int row, int column, const QString &name);
}  // namespace accessible_table
