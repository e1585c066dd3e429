#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>

#include "ui/accessible_table.h"
#include "ui/status_line_accessible.h"

namespace accessibility {

namespace {

// A radio button offers Press as well as Toggle: a tool that presses it clicks it, as a mouse
// does, and either way the choice is the click's.
class RadioAccessible : public QAccessibleWidget {
public:
    explicit RadioAccessible(QRadioButton *radio)
        : QAccessibleWidget(radio, QAccessible::RadioButton)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        QString own = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            own = radio()->text().remove(QLatin1Char('&'));
        return own;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = radio()->isChecked();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (!radio()->isEnabled()) return;
        if (action == pressAction())
            radio()->animateClick();
        else if (action == toggleAction())
            radio()->toggle();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QRadioButton *radio() const { return static_cast<QRadioButton *>(widget()); }
};

QAccessibleInterface *factory(const QString &class_name, QObject *object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    if (class_name == QLatin1String("QRadioButton"))
        return new RadioAccessible(static_cast<QRadioButton *>(object));
    if (class_name == QLatin1String("QTableWidget"))
        return new AccessibleTable(static_cast<QTableWidget *>(object));
    // A label of a status bar is a status line, whatever made it.
    if (class_name == QLatin1String("QLabel") && qobject_cast<QStatusBar *>(object->parent()))
        return new StatusLineAccessible(static_cast<QLabel *>(object));
    return nullptr;
}

}  // namespace

void install()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}

}  // namespace accessibility
