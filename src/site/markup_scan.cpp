#include "site/markup_scan.h"

#include <gumbo.h>

#include <array>
#include <cstring>
#include <vector>

namespace site {

namespace {

enum Kind : unsigned char {
    special = 1,         // stops the parser's walk for an unmatched end tag
    scope_boundary = 2,  // ends an "element in scope" search
    closes_paragraph = 4,
    is_void = 8,
    raw_text = 16,   // content is text up to the matching end tag
    list_stop = 32,  // special, and ends the search for an open li, dd or dt
};

using KindTable = std::array<unsigned char, GUMBO_TAG_LAST + 1>;

const KindTable &kinds()
{
    static const KindTable table = [] {
        KindTable t{};
        auto mark = [&t](std::initializer_list<GumboTag> tags, unsigned char k) {
            for (GumboTag g : tags) t[g] |= k;
        };
        mark({GUMBO_TAG_ADDRESS,
              GUMBO_TAG_APPLET,
              GUMBO_TAG_AREA,
              GUMBO_TAG_ARTICLE,
              GUMBO_TAG_ASIDE,
              GUMBO_TAG_BASE,
              GUMBO_TAG_BASEFONT,
              GUMBO_TAG_BGSOUND,
              GUMBO_TAG_BLOCKQUOTE,
              GUMBO_TAG_BODY,
              GUMBO_TAG_BR,
              GUMBO_TAG_BUTTON,
              GUMBO_TAG_CAPTION,
              GUMBO_TAG_CENTER,
              GUMBO_TAG_COL,
              GUMBO_TAG_COLGROUP,
              GUMBO_TAG_DD,
              GUMBO_TAG_DETAILS,
              GUMBO_TAG_DIR,
              GUMBO_TAG_DIV,
              GUMBO_TAG_DL,
              GUMBO_TAG_DT,
              GUMBO_TAG_EMBED,
              GUMBO_TAG_FIELDSET,
              GUMBO_TAG_FIGCAPTION,
              GUMBO_TAG_FIGURE,
              GUMBO_TAG_FOOTER,
              GUMBO_TAG_FORM,
              GUMBO_TAG_FRAME,
              GUMBO_TAG_FRAMESET,
              GUMBO_TAG_H1,
              GUMBO_TAG_H2,
              GUMBO_TAG_H3,
              GUMBO_TAG_H4,
              GUMBO_TAG_H5,
              GUMBO_TAG_H6,
              GUMBO_TAG_HEAD,
              GUMBO_TAG_HEADER,
              GUMBO_TAG_HGROUP,
              GUMBO_TAG_HR,
              GUMBO_TAG_HTML,
              GUMBO_TAG_IFRAME,
              GUMBO_TAG_IMG,
              GUMBO_TAG_INPUT,
              GUMBO_TAG_KEYGEN,
              GUMBO_TAG_LI,
              GUMBO_TAG_LINK,
              GUMBO_TAG_LISTING,
              GUMBO_TAG_MAIN,
              GUMBO_TAG_MARQUEE,
              GUMBO_TAG_MENU,
              GUMBO_TAG_META,
              GUMBO_TAG_NAV,
              GUMBO_TAG_NOEMBED,
              GUMBO_TAG_NOFRAMES,
              GUMBO_TAG_NOSCRIPT,
              GUMBO_TAG_OBJECT,
              GUMBO_TAG_OL,
              GUMBO_TAG_P,
              GUMBO_TAG_PARAM,
              GUMBO_TAG_PLAINTEXT,
              GUMBO_TAG_PRE,
              GUMBO_TAG_SCRIPT,
              GUMBO_TAG_SECTION,
              GUMBO_TAG_SELECT,
              GUMBO_TAG_SOURCE,
              GUMBO_TAG_STYLE,
              GUMBO_TAG_SUMMARY,
              GUMBO_TAG_TABLE,
              GUMBO_TAG_TBODY,
              GUMBO_TAG_TD,
              GUMBO_TAG_TEMPLATE,
              GUMBO_TAG_TEXTAREA,
              GUMBO_TAG_TFOOT,
              GUMBO_TAG_TH,
              GUMBO_TAG_THEAD,
              GUMBO_TAG_TITLE,
              GUMBO_TAG_TR,
              GUMBO_TAG_TRACK,
              GUMBO_TAG_UL,
              GUMBO_TAG_WBR,
              GUMBO_TAG_XMP,
              GUMBO_TAG_FOREIGNOBJECT},
             special | list_stop);
        for (GumboTag g : {GUMBO_TAG_ADDRESS, GUMBO_TAG_DIV, GUMBO_TAG_P}) t[g] &= ~list_stop;
        mark({GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD,
              GUMBO_TAG_TH, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE,
              GUMBO_TAG_BUTTON, GUMBO_TAG_FOREIGNOBJECT},
             scope_boundary);
        mark({GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE,  GUMBO_TAG_ASIDE,      GUMBO_TAG_BLOCKQUOTE,
              GUMBO_TAG_CENTER,  GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,        GUMBO_TAG_DIV,
              GUMBO_TAG_DL,      GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
              GUMBO_TAG_FOOTER,  GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,     GUMBO_TAG_MAIN,
              GUMBO_TAG_MENU,    GUMBO_TAG_NAV,      GUMBO_TAG_OL,         GUMBO_TAG_P,
              GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY,  GUMBO_TAG_UL,         GUMBO_TAG_H1,
              GUMBO_TAG_H2,      GUMBO_TAG_H3,       GUMBO_TAG_H4,         GUMBO_TAG_H5,
              GUMBO_TAG_H6,      GUMBO_TAG_PRE,      GUMBO_TAG_LISTING,    GUMBO_TAG_FORM,
              GUMBO_TAG_LI,      GUMBO_TAG_DD,       GUMBO_TAG_DT,         GUMBO_TAG_HR,
              GUMBO_TAG_XMP,     GUMBO_TAG_TABLE},
             closes_paragraph);
        mark({GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
              GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMAGE,
              GUMBO_TAG_IMG, GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META,
              GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR},
             is_void);
        mark({GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
              GUMBO_TAG_NOFRAMES, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE, GUMBO_TAG_PLAINTEXT},
             raw_text);
        return t;
    }();
    return table;
}

// One open element and, for each walk the parser makes, where that walk would stop
// if it started here (the index of the nearest element at or below that ends it).
struct Open {
    GumboTag tag;
    int to_special;
    int to_scope;
    int to_paragraph;  // an open p or a button-scope boundary
    int to_list;       // an open li, dd or dt, or a special element other than address, div, p
};

class Model {
public:
    Model() : counts(GUMBO_TAG_LAST + 1, 0) { push(GUMBO_TAG_HTML); }

    qint64 work = 0;

    void start_tag(GumboTag tag, bool self_closing)
    {
        const unsigned char k = kinds()[tag];
        if (k & closes_paragraph) {
            const int stop = top().to_paragraph;
            work += depth() - stop;
            if (stack[stop].tag == GUMBO_TAG_P) pop_to(stop);
        }
        if (tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) {
            const int stop = top().to_list;
            work += depth() - stop;
            const GumboTag found = stack[stop].tag;
            const bool same_kind = tag == GUMBO_TAG_LI
                                       ? found == GUMBO_TAG_LI
                                       : found == GUMBO_TAG_DD || found == GUMBO_TAG_DT;
            if (same_kind) pop_to(stop);
        }
        if (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6 && top().tag >= GUMBO_TAG_H1 &&
            top().tag <= GUMBO_TAG_H6)
            pop_to(depth() - 1);
        ++work;
        const bool foreign = counts[GUMBO_TAG_SVG] + counts[GUMBO_TAG_MATH] > 0;
        if ((k & is_void) || (self_closing && foreign)) return;
        push(tag);
    }

    void end_tag(GumboTag tag)
    {
        ++work;
        if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HEAD) return;
        const bool is_special = kinds()[tag] & special;
        if (counts[tag] == 0) {
            work += depth() - (is_special ? top().to_scope : top().to_special);
            return;
        }
        for (int i = depth() - 1; i > 0; --i) {
            ++work;
            if (stack[i].tag == tag) {
                pop_to(i);
                return;
            }
            const unsigned char k = kinds()[stack[i].tag];
            if (k & (is_special ? scope_boundary : special)) return;
        }
    }

private:
    std::vector<Open> stack;
    std::vector<int> counts;

    int depth() const { return int(stack.size()); }
    const Open &top() const { return stack.back(); }

    void push(GumboTag tag)
    {
        const int here = depth();
        const unsigned char k = kinds()[tag];
        Open o{tag, here, here, here, here};
        if (here > 0) {
            const Open &below = top();
            if (!(k & special)) o.to_special = below.to_special;
            if (!(k & scope_boundary)) o.to_scope = below.to_scope;
            if (tag != GUMBO_TAG_P && !(k & scope_boundary)) o.to_paragraph = below.to_paragraph;
            const bool ends_list = (k & list_stop) || tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD ||
                                   tag == GUMBO_TAG_DT;
            if (!ends_list) o.to_list = below.to_list;
        }
        stack.push_back(o);
        ++counts[tag];
    }

    // Removes the element at index and everything above it; the root stays.
    void pop_to(int index)
    {
        if (index < 1) index = 1;
        while (depth() > index) {
            --counts[top().tag];
            stack.pop_back();
        }
    }
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

GumboTag tag_of(const char *name, int length)
{
    char lower[16];
    if (length >= int(sizeof lower)) return GUMBO_TAG_UNKNOWN;
    for (int i = 0; i < length; ++i) {
        const char c = name[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return gumbo_tagn_enum(lower, unsigned(length));
}

// Position after the '>' that ends a tag starting at from, honouring quoted values.
int tag_end(const char *s, int size, int from, bool *self_closing)
{
    char quote = 0;
    char previous = 0;
    for (int i = from; i < size; ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if ((c == '"' || c == '\'') && previous == '=') {
            quote = c;
        } else if (c == '>') {
            *self_closing = previous == '/';
            return i + 1;
        }
        if (!is_space(c)) previous = c;
    }
    *self_closing = false;
    return size;
}

// Position of the "</name" that ends a raw text element, or size.
int raw_text_end(const char *s, int size, int from, const char *name, int length)
{
    for (int i = from; i + 1 + length < size; ++i) {
        if (s[i] != '<' || s[i + 1] != '/') continue;
        if (qstrnicmp(s + i + 2, name, uint(length)) != 0) continue;
        const int after = i + 2 + length;
        if (after >= size || is_space(s[after]) || s[after] == '/' || s[after] == '>') return i;
    }
    return size;
}

}  // namespace

qint64 parse_work(const QByteArray &utf8, qint64 limit)
{
    const char *s = utf8.constData();
    const int size = utf8.size();
    Model model;
    int i = 0;
    while (i < size && model.work <= limit) {
        const char *open = static_cast<const char *>(std::memchr(s + i, '<', size_t(size - i)));
        if (open == nullptr) break;
        i = int(open - s);
        if (i + 1 >= size) break;
        const char next = s[i + 1];
        if (next == '!' && i + 3 < size && s[i + 2] == '-' && s[i + 3] == '-') {
            const int close = utf8.indexOf("-->", i + 4);
            i = close < 0 ? size : close + 3;
            continue;
        }
        if (next == '!' || next == '?' || (next == '/' && !(i + 2 < size && is_alpha(s[i + 2])))) {
            const int close = utf8.indexOf('>', i + 2);
            i = close < 0 ? size : close + 1;
            continue;
        }
        if (!is_alpha(next) && next != '/') {
            ++i;
            continue;
        }
        const bool is_end = next == '/';
        const int name_start = i + (is_end ? 2 : 1);
        int name_end = name_start;
        while (name_end < size && !is_space(s[name_end]) && s[name_end] != '/' &&
               s[name_end] != '>')
            ++name_end;
        const GumboTag tag = tag_of(s + name_start, name_end - name_start);
        bool self_closing = false;
        i = tag_end(s, size, name_end, &self_closing);
        if (is_end) {
            model.end_tag(tag);
            continue;
        }
        model.start_tag(tag, self_closing);
        if (kinds()[tag] & raw_text) {
            if (tag == GUMBO_TAG_PLAINTEXT) break;
            i = raw_text_end(s, size, i, s + name_start, name_end - name_start);
            // The raw text element is open until its end tag, which the loop reads next.
        }
    }
    return model.work;
}

}  // namespace site
