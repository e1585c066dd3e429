#pragma once

#include <QAccessible>
#include <QPointer>
#include <QWidget>

// A part of a widget with no QObject of its own (a table cell, a link of a label): it has no
// children and leaves its place in the tree to the widget that holds it.
class AccessibleLeaf : public QAccessibleInterface {
public:
    explicit AccessibleLeaf(QWidget *holder) : holder(holder) {}

    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        const QAccessibleInterface *p = parent();
        return p ? p->window() : nullptr;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(holder.data());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    void setText(QAccessible::Text, const QString &) override {}

protected:
    QWidget *holder_widget() const { return holder.data(); }
    void set_holder(QWidget *widget) { holder = widget; }

private:
    QPointer<QWidget> holder;
};
