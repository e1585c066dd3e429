#pragma once

#include <QAccessibleWidget>
#include <QVector>

class QLabel;

// The status line as assistive tools see it: its text as it stands, and each of its links as
// a child whose Press follows the link as a click does. QLabel offers its links to no tool.
class StatusLineAccessible : public QAccessibleWidget {
public:
    explicit StatusLineAccessible(QLabel *label);
    ~StatusLineAccessible() override;

    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;

    struct Anchor {
        QString href;
        QString text;   // as drawn, perhaps shortened
        QString whole;  // what it is named: its whole text, however it is drawn
        bool operator==(const Anchor &o) const
        {
            return href == o.href && text == o.text && whole == o.whole;
        }
    };
    // The links the line shows now, in reading order.
    static QVector<Anchor> anchors_of(const QLabel *label);

private:
    // Children follow the text: links that changed are new objects.
    void refresh() const;

    mutable QVector<Anchor> shown;
    mutable QVector<QAccessible::Id> ids;
};

namespace status_line {
// Hands `label` to the interface above. QLabel raises a name change at every new text; this
// line is announced by the caller instead, when what it says is worth hearing.
void install(QLabel *label);
// Tells assistive tools what the line says: the line as it stands, or `text` for this one
// announcement (what the line shows does not change), as a name change and, unless the
// line has the focus, as a notification.
void announce(QLabel *label, const QString &text = QString());
// The link to `href` drawn as `shown` is named `whole` (its text before it was shortened),
// in the line's name too; the link given before is forgotten.
void name_link(QLabel *label, const QString &href, const QString &shown, const QString &whole);
}  // namespace status_line
