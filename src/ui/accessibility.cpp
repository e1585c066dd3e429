#include "ui/accessibility.h"

#include <QAccessible>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QVector>

#include "ui/accessible_leaf.h"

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

// A notification that is never drawn: its text, under the widget it concerns.
class Notice : public AccessibleLeaf {
public:
    Notice(QWidget *holder, const QString &text) : AccessibleLeaf(holder), said(text) {}

    bool isValid() const override { return parent() != nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? said : QString();
    }
    QRect rect() const override { return QRect(); }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invalid = !isValid();
        return s;
    }

private:
    const QString said;
};

// A screen reader reads a notification after the event, so the last ones stay a while.
constexpr int notices_kept = 16;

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

void notify(QWidget *holder, const QString &text)
{
    static QVector<QAccessible::Id> kept;
    if (!holder || text.isEmpty()) return;
    if (kept.size() >= notices_kept) QAccessible::deleteAccessibleInterface(kept.takeFirst());
    auto *notice = new Notice(holder, text);
    kept.append(QAccessible::registerAccessibleInterface(notice));
    QAccessibleEvent shown(notice, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void speak_closed_choice(QComboBox *combo)
{
    QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), combo,
                     [combo](int index) {
                         if (index >= 0 && combo->hasFocus() && !combo->view()->isVisible())
                             notify(combo, combo->itemText(index));
                     });
}

}  // namespace accessibility
