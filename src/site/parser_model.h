#pragma once

#include <QtGlobal>
#include <gumbo.h>

#include <vector>

namespace site {

// A model of the HTML parser's stack of open elements and its list of active
// formatting elements, kept only as far as the steps of the parser's own walks go:
// a block start looks for an open paragraph, an end tag looks for its element,
// a formatting end tag runs the adoption of misnested elements, and every piece of
// text and most start tags first check whether the last active formatting element
// is still open (a search of the stack from its bottom). On a page nested thousands
// of levels deep each of these costs the parser time proportional to the depth.
class ParserModel {
public:
    ParserModel();

    // Steps counted so far, in steps of a scope search.
    qint64 work = 0;

    // attributes: a digest of the tag's attribute text; equal digests mean the same
    // attributes, as the parser compares them when a formatting element repeats.
    void start_tag(GumboTag tag, bool self_closing, uint attributes);
    void end_tag(GumboTag tag);
    void text(qint64 length);

private:
    // One open element and, for each walk the parser makes, where that walk would stop
    // if it started here (the index of the nearest element at or below that ends it).
    struct Open {
        GumboTag tag;
        int to_special;
        int to_scope;
        int to_paragraph;  // an open p or a button-scope boundary
        int to_list;       // an open li, dd or dt, or a special element other than address, div, p
        bool formatting;   // has an entry in the list of active formatting elements
    };
    // An entry of the list of active formatting elements; a marker has no tag.
    struct Entry {
        GumboTag tag;
        uint attributes;
        int open;  // index in the stack, or -1 once the element was closed
        bool is_marker() const { return tag == GUMBO_TAG_LAST; }
    };

    std::vector<Open> stack;
    std::vector<Entry> active;
    std::vector<int> counts;  // open elements by tag

    int depth() const { return int(stack.size()); }
    const Open &top() const { return stack.back(); }
    Open make_open(GumboTag tag, int below) const;
    void push(GumboTag tag);
    void pop_to(int index);
    void remove_open(int index);
    void reconstruct();
    void add_active(GumboTag tag, uint attributes);
    int last_active(GumboTag tag);
    void adopt(GumboTag tag);
    void generic_end(GumboTag tag);
};

}  // namespace site
