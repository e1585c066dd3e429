#pragma once

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QTableWidget;
class QWidget;

// How the keyboard moves through a window: one Tab stop per choice, table rows in order.
namespace keyboard_focus {

// The group is one Tab stop, its checked button (or `first` while none is checked); the
// arrow keys move within it.
void one_stop_for_group(QButtonGroup *group, QAbstractButton *first);

// Tab passes the table's cells by: the widgets placed in its rows are its stops (the focus
// frame of a cell would hide beneath them), and a click still gives it the focus.
void tab_past_cells(QTableWidget *table);

// A widget just placed in `row` of the table becomes the Tab stop after the previous row's
// widget in `column` (or after the table).
void chain_cell_widget(QTableWidget *table, int row, int column);

// Tab reaches each link of the label in turn (Enter follows it, the link shows selected),
// right after `after` and its row widgets; a label that shows no link is passed by.
void links_by_keyboard(QLabel *label, QWidget *after);

}  // namespace keyboard_focus
