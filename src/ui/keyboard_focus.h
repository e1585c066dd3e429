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

// The table is one Tab stop whatever its length: the arrow keys move from row to row, the
// current cell stays in `name_column` (a screen reader reads the row from there), and
// Delete presses the button placed in `button_column` of the current row.
void rows_by_arrows(QTableWidget *table, int name_column, int button_column);

// A widget just placed in a row of the table is left to the mouse: the table's own stop
// reaches its row.
void keep_off_tab_chain(QWidget *placed);

// Tab reaches each link of the label in turn (Enter follows it, the link shows selected),
// right after `after`; a label that shows no link is passed by.
void links_by_keyboard(QLabel *label, QWidget *after);

}  // namespace keyboard_focus
