#pragma once

class QComboBox;
class QString;
class QWidget;

// What assistive tools are given beyond Qt's own interfaces: tables whose cells can be
// pressed and whose buttons are in the tree, status lines whose links can be followed, and
// radio buttons that can be pressed as well as toggled.
namespace accessibility {
// Installs the interfaces once; call it before the widgets that use them exist.
void install();

// Has screen readers speak `text` now, whatever has the focus, as a notification that
// `holder` raises; nothing is shown. Orca speaks a notification that appears, and no
// change of a widget away from the focus.
void notify(QWidget *holder, const QString &text);

// Call after deleting interfaces: Qt hands the id it gave last out again once it is free,
// and a screen reader keeps what it learned of an id, so a new object under an old one's id
// is heard as the old one (or not at all). The freed id is taken where nothing reads it.
void take_freed_id();

// The item chosen in the closed list with the arrow keys is spoken: Orca hears the list's
// new value from Qt only while it is open.
void speak_closed_choice(QComboBox *combo);
}  // namespace accessibility
