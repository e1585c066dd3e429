#include "site/html.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <gumbo.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "site/gumbo_nodes.h"
#include "site/markup_scan.h"
#include "site/off_loop.h"
#include "site/page_fetch.h"

namespace site {

namespace {

bool is_ascii_space(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

QString tag_name(const GumboNode *n)
{
    if (!is_element(n)) return QString();
    const GumboElement &e = n->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) return QString::fromUtf8(gumbo_normalized_tagname(e.tag));
    GumboStringPiece piece = e.original_tag;
    if (piece.data == nullptr || piece.length == 0) return QString();
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, int(piece.length)).toLower();
}

QStringList split_classes(const QString &value)
{
    QStringList names;
    QString current;
    for (QChar c : value) {
        if (is_ascii_space(c)) {
            if (!current.isEmpty()) names << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) names << current;
    return names;
}

// One step of a selector: an optional tag name and any number of class names.
struct Compound {
    QString tag;
    QStringList classes;

    bool matches(const GumboNode *n) const
    {
        if (!is_element(n)) return false;
        if (!tag.isEmpty() && tag_name(n) != tag) return false;
        if (classes.isEmpty()) return true;
        const QStringList have = Element(const_cast<GumboNode *>(n)).class_names();
        return std::all_of(classes.begin(), classes.end(),
                           [&](const QString &c) { return have.contains(c); });
    }
};

// Returns an empty list for a selector outside the supported forms.
std::vector<Compound> parse_selector(const QString &selector)
{
    std::vector<Compound> steps;
    for (const QString &word : split_classes(selector)) {
        QStringList parts = word.split(u'.');
        Compound step;
        step.tag = parts.takeFirst().toLower();
        if (step.tag.isEmpty() && parts.isEmpty()) return {};
        for (const QString &cls : parts) {
            if (cls.isEmpty()) return {};
            step.classes << cls;
        }
        steps.push_back(step);
    }
    return steps;
}

// Visits every descendant node of start in document order, without recursion.
// The visitor gets the node and the state its parent handed down, and returns
// the state for the node's own children.
template <typename State, typename Visit>
void walk(const GumboNode *start, State initial, Visit visit)
{
    std::vector<std::pair<const GumboNode *, State>> stack;
    auto push_children = [&stack](const GumboNode *n, State s) {
        const GumboVector *kids = children_of(n);
        if (kids == nullptr) return;
        for (unsigned i = kids->length; i-- > 0;)
            stack.emplace_back(static_cast<const GumboNode *>(kids->data[i]), s);
    };
    push_children(start, initial);
    while (!stack.empty()) {
        auto [node, state] = stack.back();
        stack.pop_back();
        push_children(node, visit(node, state));
    }
}

// Errors are not read; recording them copies the open-element stack each time,
// which costs quadratic memory on a deeply nested page.
const GumboOptions &parse_options()
{
    static const GumboOptions options = [] {
        GumboOptions o = kGumboDefaultOptions;
        o.max_errors = 0;
        return o;
    }();
    return options;
}

// gumbo frees its tree recursively, which overflows the stack on a page nested a few
// hundred thousand levels deep. Hanging every node straight under the document first
// keeps that recursion two levels deep; each node still owns its children array.
void flatten_deep_tree(GumboOutput *output)
{
    const int safe_depth = 2000;
    std::vector<GumboNode *> nodes;
    bool deep = false;
    std::vector<std::pair<GumboNode *, int>> stack{{output->document, 0}};
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        deep = deep || depth > safe_depth;
        if (n != output->document) nodes.push_back(n);
        const GumboVector *kids = children_of(n);
        if (kids == nullptr) continue;
        for (unsigned i = 0; i < kids->length; ++i)
            stack.emplace_back(static_cast<GumboNode *>(kids->data[i]), depth + 1);
    }
    if (!deep) return;

    const GumboOptions &o = parse_options();
    void **flat = static_cast<void **>(o.allocator(o.userdata, nodes.size() * sizeof(void *)));
    if (flat == nullptr) return;
    for (size_t i = 0; i < nodes.size(); ++i) {
        flat[i] = nodes[i];
        if (is_element(nodes[i])) nodes[i]->v.element.children.length = 0;
    }
    GumboVector &top = output->document->v.document.children;
    o.deallocator(o.userdata, top.data);
    top.data = flat;
    top.length = top.capacity = unsigned(nodes.size());
}

}  // namespace

QString Element::tag() const { return node ? tag_name(node) : QString(); }

QString Element::attr(const QString &name, bool *present) const
{
    const GumboAttribute *a = nullptr;
    if (node && is_element(node))
        a = gumbo_get_attribute(&node->v.element.attributes, name.toLower().toUtf8().constData());
    if (present) *present = a != nullptr;
    return a ? QString::fromUtf8(a->value) : QString();
}

QStringList Element::class_names() const { return split_classes(attr(QStringLiteral("class"))); }

QString Element::text() const
{
    if (!node) return QString();
    QByteArray joined;
    walk(node, 0, [&joined](const GumboNode *n, int) {
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA ||
            n->type == GUMBO_NODE_WHITESPACE)
            joined += n->v.text.text;
        return 0;
    });
    return QString::fromUtf8(joined);
}

// Descendant-only selectors match greedily from the top: the state is how many
// leading steps the ancestors have matched. Ancestors above this element count
// too, as they do for querySelectorAll.
QVector<Element> Element::select(const QString &selector) const
{
    QVector<Element> found;
    const std::vector<Compound> steps = parse_selector(selector);
    if (!node || steps.empty()) return found;
    const size_t last = steps.size() - 1;

    std::vector<const GumboNode *> above;
    for (const GumboNode *p = node; p != nullptr; p = p->parent) above.push_back(p);
    size_t matched = 0;
    for (auto it = above.rbegin(); it != above.rend(); ++it)
        if (matched < last && steps[matched].matches(*it)) ++matched;

    walk(node, matched, [&](const GumboNode *n, size_t state) {
        if (!is_element(n)) return state;
        if (state == last && steps[last].matches(n))
            found.append(Element(const_cast<GumboNode *>(n)));
        if (state < last && steps[state].matches(n)) ++state;
        return state;
    });
    return found;
}

Element Element::first(const QString &tag) const
{
    if (!node) return Element();
    const QString wanted = tag.toLower();
    // Pre-order by parent links, so the search stops at the first hit.
    const GumboNode *n = node;
    while (true) {
        const GumboVector *kids = children_of(n);
        if (kids != nullptr && kids->length > 0) {
            n = static_cast<const GumboNode *>(kids->data[0]);
        } else {
            while (n != node && n->index_within_parent + 1 >= children_of(n->parent)->length)
                n = n->parent;
            if (n == node) return Element();
            n = static_cast<const GumboNode *>(
                children_of(n->parent)->data[n->index_within_parent + 1]);
        }
        if (is_element(n) && tag_name(n) == wanted) return Element(const_cast<GumboNode *>(n));
    }
}

QVector<Element> Element::all(const QString &tag) const
{
    QVector<Element> found;
    if (!node) return found;
    const QString wanted = tag.toLower();
    walk(node, 0, [&](const GumboNode *n, int) {
        if (is_element(n) && tag_name(n) == wanted)
            found.append(Element(const_cast<GumboNode *>(n)));
        return 0;
    });
    return found;
}

HtmlDocument::HtmlDocument(const QByteArray &bytes) : utf8(QString::fromUtf8(bytes).toUtf8())
{
    const ParseWork work = parse_work(utf8, max_parse_work);
    forecast = work.total();
    if (forecast > max_parse_work)
        throw PageError(work.walks > work.volume ? QStringLiteral("页面嵌套过深，无法读取")
                                                 : QStringLiteral("页面元素过多，无法读取"));
    output = gumbo_parse_with_options(&parse_options(), utf8.constData(), size_t(utf8.size()));
}

HtmlDocument::~HtmlDocument()
{
    if (!output) return;
    // Freeing a large tree takes a good part of a second: a worker does it, and the
    // application waits for its workers before it ends.
    const bool large = utf8.size() > small_page_bytes;
    auto free_tree = [output = output, text = std::move(utf8)] {
        flatten_deep_tree(output);
        gumbo_destroy_output(&parse_options(), output);
    };
    if (QCoreApplication::instance() != nullptr && large)
        QThreadPool::globalInstance()->start(free_tree);
    else
        free_tree();
}

Element HtmlDocument::root() const { return Element(output ? output->document : nullptr); }

}  // namespace site
