#include "ui/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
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

// A notification that is never drawn: its text, under the widget it concerns. A few are
// made at the start and used in turn, each keeping its id: a screen reader keeps what it
// learned of an id (its role first), and Qt hands a freed id out again.
class Notice : public AccessibleLeaf {
public:
    Notice() : AccessibleLeaf(nullptr) {}

    void say(QWidget *where, const QString &text)
    {
        set_holder(where);
        said = text;
    }

    bool isValid() const override { return holder_widget() != nullptr; }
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
    QString said;
};

// Never in the tree: it holds an id.
class IdHolder : public QAccessibleInterface {
public:
    bool isValid() const override { return false; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return nullptr; }
    QVector<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(
        QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text) const override { return QString(); }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return QRect(); }
    QAccessible::Role role() const override { return QAccessible::NoRole; }
    QAccessible::State state() const override { return QAccessible::State(); }
};

// A screen reader reads a notification after the event: this many can be on their way.
constexpr int notice_count = 8;
QVector<QAccessible::Id> notices;

// A field with a label of its own, in a titled group: Qt names the group as a label of the
// field too, and a screen reader says both. This is Qt's own interface of the field, with the
// group left out of its labels.
class LabelledField : public QAccessibleInterface {
public:
    LabelledField(QAccessibleInterface *own, QAccessible::Id own_id) : own(own), own_id(own_id) {}
    ~LabelledField() override { QAccessible::deleteAccessibleInterface(own_id); }

    bool isValid() const override { return own->isValid(); }
    QObject *object() const override { return own->object(); }
    QWindow *window() const override { return own->window(); }
    QVector<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override
    {
        auto found = own->relations(match);
        const QObject *group = object() ? object()->parent() : nullptr;
        for (int i = found.size() - 1; i >= 0; --i)
            if (found[i].second == QAccessible::Label && found[i].first &&
                found[i].first->object() == group)
                found.remove(i);
        return found;
    }
    QAccessibleInterface *focusChild() const override { return own->focusChild(); }
    QAccessibleInterface *childAt(int x, int y) const override { return own->childAt(x, y); }
    QAccessibleInterface *parent() const override { return own->parent(); }
    QAccessibleInterface *child(int index) const override { return own->child(index); }
    int childCount() const override { return own->childCount(); }
    int indexOfChild(const QAccessibleInterface *c) const override { return own->indexOfChild(c); }
    QString text(QAccessible::Text t) const override { return own->text(t); }
    void setText(QAccessible::Text t, const QString &text) override { own->setText(t, text); }
    QRect rect() const override { return own->rect(); }
    QAccessible::Role role() const override { return own->role(); }
    QAccessible::State state() const override { return own->state(); }
    QColor foregroundColor() const override { return own->foregroundColor(); }
    QColor backgroundColor() const override { return own->backgroundColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return own->interface_cast(type);
    }

private:
    QAccessibleInterface *const own;
    const QAccessible::Id own_id;
};

// A status bar is named by what it says: a screen reader's status-bar command speaks the
// bar's name, then its parts.
class StatusBarAccessible : public QAccessibleWidget {
public:
    explicit StatusBarAccessible(QStatusBar *bar) : QAccessibleWidget(bar, QAccessible::StatusBar)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        const auto *bar = static_cast<const QStatusBar *>(widget());
        if (!bar->currentMessage().isEmpty()) return bar->currentMessage().trimmed();
        for (QLabel *line : bar->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(line);
            if (iface && iface->role() == QAccessible::StaticText)
                return iface->text(QAccessible::Name);
        }
        return QString();
    }
};

bool has_own_label(const QWidget *field)
{
    const auto *group = qobject_cast<const QGroupBox *>(field->parentWidget());
    if (!group || group->title().isEmpty()) return false;
    for (const QLabel *label : group->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        if (label->buddy() == field) return true;
    return false;
}

QAccessibleInterface *factory(const QString &class_name, QObject *object)
{
    static bool asking_qt = false;
    if (!object || !object->isWidgetType() || asking_qt) return nullptr;
    if (class_name == QLatin1String("QLineEdit") && has_own_label(static_cast<QWidget *>(object))) {
        // Qt's own interface, made by Qt's factory, kept by the one given here.
        asking_qt = true;
        QAccessibleInterface *own = QAccessible::queryAccessibleInterface(object);
        asking_qt = false;
        if (!own) return nullptr;
        return new LabelledField(own, QAccessible::uniqueId(own));
    }
    if (class_name == QLatin1String("QRadioButton"))
        return new RadioAccessible(static_cast<QRadioButton *>(object));
    if (class_name == QLatin1String("QTableWidget"))
        return new AccessibleTable(static_cast<QTableWidget *>(object));
    if (class_name == QLatin1String("QStatusBar"))
        return new StatusBarAccessible(static_cast<QStatusBar *>(object));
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
    for (int i = 0; i < notice_count; ++i)
        notices.append(QAccessible::registerAccessibleInterface(new Notice));
}

void take_freed_id()
{
    static QAccessible::Id holder = 0;
    if (holder) QAccessible::deleteAccessibleInterface(holder);
    holder = QAccessible::registerAccessibleInterface(new IdHolder);
}

void notify(QWidget *holder, const QString &text)
{
    static int next = 0;
    install();
    if (!holder || text.isEmpty()) return;
    auto *notice = static_cast<Notice *>(QAccessible::accessibleInterface(notices[next]));
    next = (next + 1) % notices.size();
    notice->say(holder, text);
    // The name first: a screen reader may have the notice's earlier text in store.
    QAccessibleEvent renamed(notice, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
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
