/*
 * Presents a QLabel status line to assistive tools as static text whose children are the links in
 * its rich text. The label's text is the source: anchors_of parses it anew on each call, and
 * refresh replaces the child interfaces only when the links found differ from those kept. The
 * child lookups by count, index and pointer refresh first, so they answer for the text now shown.
 * Two dynamic properties on the label link the free functions to the interface: name_link stores a
 * link's whole text, and announce lends the line another name while its event goes out.
 */
#include "ui/status_line_accessible.h"

#include <QLabel>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "ui/accessibility.h"
#include "ui/accessible_leaf.h"

namespace {

// Set only while an announcement is raised, so the event carries its text.
const char *const announcing_property = "korvane_announcing";
// The link drawn shortened: its address, its text as drawn, its whole text.
const char *const named_link_property = "korvane_named_link";

bool shows_rich_text(const QLabel *label)
{
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// One link of the status line; it lasts while the line shows the same link.
class StatusLink : public AccessibleLeaf, public QAccessibleActionInterface {
public:
    StatusLink(QLabel *label, StatusLineAccessible::Anchor anchor)
        : AccessibleLeaf(label), label(label), anchor(std::move(anchor))
    {
    }

    bool isValid() const override
    {
        // Parsed from the label at each call, so a link turns invalid as soon as the text drops
        // it, even before refresh deletes this object.
        return label && StatusLineAccessible::anchors_of(label).contains(anchor);
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? anchor.whole : QString();
    }
    QRect rect() const override
    {
        // The whole label's rectangle, not the link's own part of it.
        return label ? QRect(label->mapToGlobal(QPoint(0, 0)), label->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invalid = !isValid();
        s.linked = true;
        s.focusable =
            label && label->textInteractionFlags().testFlag(Qt::LinksAccessibleByKeyboard);
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &action) override
    {
        if (action != pressAction() || !isValid()) return;
        // After the caller has its answer, as a click comes: a link may start long work.
        QLabel *owner = label.data();
        // Copied, because refresh may delete this object before the timer fires. With the label as
        // the timer's context, the call is dropped if the label is destroyed first.
        const StatusLineAccessible::Anchor wanted = anchor;
        QTimer::singleShot(0, owner, [owner, wanted] {
            // The line may have changed since the action was asked for; a link no longer shown is
            // not followed.
            if (StatusLineAccessible::anchors_of(owner).contains(wanted))
                emit owner->linkActivated(wanted.href);
        });
    }

private:
    QPointer<QLabel> label;
    const StatusLineAccessible::Anchor anchor;
};

}  // namespace

StatusLineAccessible::StatusLineAccessible(QLabel *label)
    : QAccessibleWidget(label, QAccessible::StaticText)
{
}

StatusLineAccessible::~StatusLineAccessible()
{
    for (const QAccessible::Id id : qAsConst(ids)) QAccessible::deleteAccessibleInterface(id);
}

// Links come in document order, with `text` as drawn, entities decoded. A null label or plain text
// gives an empty list.
QVector<StatusLineAccessible::Anchor> StatusLineAccessible::anchors_of(const QLabel *label)
{
    QVector<Anchor> found;
    if (!label || !shows_rich_text(label)) return found;
    QTextDocument doc;
    doc.setHtml(label->text());
    int end_of_last = -1;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!fragment.isValid() || !format.isAnchor() || format.anchorHref().isEmpty())
                continue;
            // One link may come in several fragments when its format changes inside it.
            if (!found.isEmpty() && found.last().href == format.anchorHref() &&
                end_of_last == fragment.position())
                found.last().text += fragment.text();
            else
                found.append({format.anchorHref(), fragment.text(), QString()});
            // With "ab" at position 5 and its "b" bold, the first fragment ends at 6, where the
            // second begins, so both join into one link. A gap, or the block separator between
            // paragraphs, starts a new entry even for the same address.
            end_of_last = fragment.position() + fragment.length();
        }
    }
    const QStringList named = label->property(named_link_property).toStringList();
    // Both address and drawn text must match, so a name left from an earlier line has no effect on
    // other links. An unset property gives an empty list, and the whole text is then the drawn
    // one.
    for (Anchor &a : found)
        a.whole = named.size() == 3 && named[0] == a.href && named[1] == a.text ? named[2] : a.text;
    return found;
}

QString StatusLineAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    const QVariant announced = widget()->property(announcing_property);
    if (announced.isValid()) return announced.toString();
    const auto *label = static_cast<const QLabel *>(widget());
    if (!shows_rich_text(label)) return label->text();
    // The drawn text, with each link's whole text where the link is drawn shortened.
    QTextDocument doc;
    doc.setHtml(label->text());
    QString said = doc.toPlainText();
    const QVector<Anchor> links = anchors_of(label);
    int from = 0;
    for (const Anchor &a : links) {
        const int at = said.indexOf(a.text, from);
        if (at < 0) continue;
        said.replace(at, a.text.size(), a.whole);
        // The search resumes behind the inserted text, so a later link is not matched inside it.
        // In "Open a.. now", with "a.." standing for "a.txt", the match is at 5 and the next
        // search starts at 10.
        from = at + a.whole.size();
    }
    return said;
}

void StatusLineAccessible::refresh() const
{
    const QVector<Anchor> now = anchors_of(static_cast<const QLabel *>(widget()));
    // Unchanged links keep their interfaces and ids, so what a tool already holds stays usable.
    // Otherwise all are made anew, ids[i] belonging to shown[i].
    if (now == shown) return;
    for (const QAccessible::Id id : qAsConst(ids)) QAccessible::deleteAccessibleInterface(id);
    ids.clear();
    accessibility::take_freed_id();
    shown = now;
    auto *label = static_cast<QLabel *>(widget());
    for (const Anchor &a : qAsConst(shown))
        ids.append(QAccessible::registerAccessibleInterface(new StatusLink(label, a)));
}

int StatusLineAccessible::childCount() const
{
    refresh();
    return ids.size();
}

QAccessibleInterface *StatusLineAccessible::child(int index) const
{
    refresh();
    return index >= 0 && index < ids.size() ? QAccessible::accessibleInterface(ids[index])
                                            : nullptr;
}

int StatusLineAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    refresh();
    for (int i = 0; i < ids.size(); ++i)
        if (QAccessible::accessibleInterface(ids[i]) == child) return i;
    return -1;
}

// Every link reports the label's full rectangle, so a point cannot tell one from another.
QAccessibleInterface *StatusLineAccessible::childAt(int, int) const { return nullptr; }

namespace status_line {

void install(QLabel *label)
{
    accessibility::install();
    label->setAccessibleName(QStringLiteral("状态栏"));
}

// Holds one link at a time: another call replaces it. `shown` is compared with the rendered text,
// so it is "a&b" where the HTML has "a&amp;b".
void name_link(QLabel *label, const QString &href, const QString &shown, const QString &whole)
{
    label->setProperty(named_link_property, QStringList{href, shown, whole});
}

void announce(QLabel *label, const QString &text)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
    if (!iface) return;
    // Links that came or went are other children now.
    if (dynamic_cast<StatusLineAccessible *>(iface)) {
        QAccessibleEvent reorder(label, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }
    // With an empty `text` the property stays unset, and the name read next is the line's own
    // content.
    if (!text.isEmpty()) label->setProperty(announcing_property, text);
    const QString said = iface->text(QAccessible::Name);
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    // An invalid QVariant removes the property, so text() goes back to the label's content. This
    // must follow the update above, during which a listener may ask for the name.
    label->setProperty(announcing_property, QVariant());
    // The bar is named by its line.
    if (QWidget *bar = label->parentWidget()) {
        QAccessibleEvent renamed(bar, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
    // A screen reader speaks the name change of the line that has the focus, and only that.
    if (!label->hasFocus()) accessibility::notify(label, said);
}

}  // namespace status_line
