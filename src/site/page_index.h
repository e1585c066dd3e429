#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "site/html.h"

namespace site {

// An element with its place in document order: its descendants are exactly the
// elements numbered from pos + 1 up to, not including, end.
struct Placed {
    Element element;
    int pos = 0;
    int end = 0;
    int text_begin = 0;  // its text content is joined_text[text_begin, text_end)
    int text_end = 0;
};

using PlacedList = std::vector<Placed>;

// One pass over a page that lists the elements of some tag names and class names in
// document order, so that "the descendants of X in this list" and "the text of X"
// cost a binary search and a copy instead of a walk over X's subtree.
class PageIndex {
public:
    PageIndex(const HtmlDocument &doc, const QStringList &tags, const QStringList &classes);

    const PlacedList &tagged(const QString &tag) const;
    const PlacedList &classed(const QString &name) const;

    // The run [first, second) of list that lies inside of.
    static std::pair<int, int> inside(const PlacedList &list, const Placed &of);
    QString text(const Placed &p) const;
    qint64 text_size(const Placed &p) const { return p.text_end - p.text_begin; }
    int element_count() const { return elements; }
    qint64 joined_text_size() const { return joined_text.size(); }

private:
    QHash<QString, PlacedList> by_tag;
    QHash<QString, PlacedList> by_class;
    QByteArray joined_text;
    int elements = 0;
};

}  // namespace site
