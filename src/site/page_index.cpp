#include "site/page_index.h"

#include <gumbo.h>

#include <algorithm>

#include "site/gumbo_nodes.h"

namespace site {

namespace {

const PlacedList none;

}  // namespace

PageIndex::PageIndex(const HtmlDocument &doc, const QStringList &tags, const QStringList &classes)
{
    std::vector<std::pair<GumboTag, PlacedList *>> wanted_tags;
    for (const QString &t : tags)
        wanted_tags.emplace_back(gumbo_tag_enum(t.toLower().toUtf8().constData()), &by_tag[t]);
    for (const QString &c : classes) by_class[c];

    const GumboNode *root = doc.root().node;
    if (root == nullptr) return;

    // Depth-first with an explicit stack; a frame remembers the entries to finish
    // once the element's subtree is done.
    struct Frame {
        const GumboNode *node;
        unsigned next_child;
        std::vector<std::pair<PlacedList *, size_t>> entries;
    };
    std::vector<Frame> stack;
    stack.push_back({root, 0, {}});
    while (!stack.empty()) {
        Frame &f = stack.back();
        const GumboVector *kids = children_of(f.node);
        if (kids == nullptr || f.next_child >= kids->length) {
            for (const auto &[list, at] : f.entries) {
                (*list)[at].end = elements;
                (*list)[at].text_end = joined_text.size();
            }
            stack.pop_back();
            continue;
        }
        const GumboNode *n = static_cast<const GumboNode *>(kids->data[f.next_child++]);
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA ||
            n->type == GUMBO_NODE_WHITESPACE) {
            joined_text += n->v.text.text;
            continue;
        }
        if (!is_element(n)) continue;
        Frame child{n, 0, {}};
        const Placed here{Element(const_cast<GumboNode *>(n)), elements++, 0,
                          int(joined_text.size()), 0};
        for (const auto &[tag, list] : wanted_tags) {
            if (n->v.element.tag != tag) continue;
            child.entries.emplace_back(list, list->size());
            list->push_back(here);
        }
        if (!by_class.isEmpty()) {
            const GumboAttribute *cls = gumbo_get_attribute(&n->v.element.attributes, "class");
            if (cls != nullptr) {
                const QStringList names = here.element.class_names();
                for (auto it = by_class.begin(); it != by_class.end(); ++it) {
                    if (!names.contains(it.key())) continue;
                    child.entries.emplace_back(&it.value(), it.value().size());
                    it.value().push_back(here);
                }
            }
        }
        stack.push_back(std::move(child));
    }
}

const PlacedList &PageIndex::tagged(const QString &tag) const
{
    const auto it = by_tag.constFind(tag);
    return it == by_tag.constEnd() ? none : *it;
}

const PlacedList &PageIndex::classed(const QString &name) const
{
    const auto it = by_class.constFind(name);
    return it == by_class.constEnd() ? none : *it;
}

std::pair<int, int> PageIndex::inside(const PlacedList &list, const Placed &of)
{
    auto before = [](const Placed &p, int pos) { return p.pos < pos; };
    const auto first = std::lower_bound(list.begin(), list.end(), of.pos + 1, before);
    const auto last = std::lower_bound(first, list.end(), of.end, before);
    return {int(first - list.begin()), int(last - list.begin())};
}

QString PageIndex::text(const Placed &p) const
{
    return QString::fromUtf8(joined_text.constData() + p.text_begin, p.text_end - p.text_begin);
}

}  // namespace site
