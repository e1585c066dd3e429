/*
 * Estimates the parser's cost for a page without building a tree. parse_work jumps from one '<' to
 * the next, skips comments, declarations and raw text, and passes text lengths and tags to a
 * ParserModel in page order, since each step's cost depends on what is open by then. The size is
 * charged up front, each tag as it is met, and the model's steps are weighed in at every check of
 * the limit, so a costly page is given up early.
 */
#include "site/markup_scan.h"

#include <QHash>
#include <gumbo.h>

#include <algorithm>
#include <cstring>

#include "site/markup_kinds.h"
#include "site/parser_model.h"

namespace site {

namespace {

// Plain ASCII comparisons, so bytes of multi-byte UTF-8 characters are never letters, whether char
// is signed or not.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

GumboTag tag_of(const char *name, int length)
{
    char lower[16];
    // Keeps the copy inside the buffer: 15 characters are looked up, 16 or more count as unknown.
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
            // A quote opens a value only after '=', spaces aside, so the apostrophe in <p it's>
            // hides nothing while the '>' in title = "a>b" is skipped.
            quote = c;
        } else if (c == '>') {
            *self_closing = previous == '/';
            return i + 1;
        }
        if (!is_space(c)) previous = c;
    }
    *self_closing = false;
    // An unfinished tag takes the rest of the page.
    return size;
}

// Position of the "</name" that ends a raw text element, or size.
int raw_text_end(const char *s, int size, int from, const char *name, int length)
{
    // The bound keeps the whole name inside the buffer for the comparison below.
    for (int i = from; i + 1 + length < size; ++i) {
        if (s[i] != '<' || s[i + 1] != '/') continue;
        if (qstrnicmp(s + i + 2, name, uint(length)) != 0) continue;
        const int after = i + 2 + length;
        // The name must end here: </scripts> does not close a script.
        if (after >= size || is_space(s[after]) || s[after] == '/' || s[after] == '>') return i;
    }
    return size;
}

}  // namespace

ParseWork parse_work(const QByteArray &utf8, qint64 limit)
{
    const char *s = utf8.constData();
    const int size = utf8.size();
    ParserModel model;
    ParseWork work;
    // With a limit of 360'000'000, a page above 24'000'000 bytes is over it before the loop
    // starts.
    work.volume = parse_units_per_byte * size;
    auto over = [&] { return parse_units_per_step * model.work + work.volume > limit; };
    int i = 0;
    int text_start = 0;  // where the text since the last markup began
    // Reads text_start, so call it before text_start moves on.
    auto markup_at = [&](int at) { model.text(at - text_start); };
    while (i < size && !over()) {
        const char *open = static_cast<const char *>(std::memchr(s + i, '<', size_t(size - i)));
        if (open == nullptr) break;
        i = int(open - s);
        if (i + 1 >= size) break;
        const char next = s[i + 1];
        if (next == '!' && i + 3 < size && s[i + 2] == '-' && s[i + 3] == '-') {
            markup_at(i);
            const int close = utf8.indexOf("-->", i + 4);
            i = text_start = close < 0 ? size : close + 3;
            continue;
        }
        // Declarations, and "</" without a letter after it, run to the next '>'; searching from i
        // + 2 lets "</>" end at its own.
        if (next == '!' || next == '?' || (next == '/' && !(i + 2 < size && is_alpha(s[i + 2])))) {
            markup_at(i);
            const int close = utf8.indexOf('>', i + 2);
            i = text_start = close < 0 ? size : close + 1;
            continue;
        }
        // A '<' as in "a < b" is text: text_start stays, so it counts in the current run.
        if (!is_alpha(next) && next != '/') {
            ++i;
            continue;
        }
        markup_at(i);
        work.volume += parse_units_per_tag;
        const bool is_end = next == '/';
        const int name_start = i + (is_end ? 2 : 1);
        int name_end = name_start;
        while (name_end < size && !is_space(s[name_end]) && s[name_end] != '/' &&
               s[name_end] != '>')
            ++name_end;
        const GumboTag tag = tag_of(s + name_start, name_end - name_start);
        bool self_closing = false;
        i = text_start = tag_end(s, size, name_end, &self_closing);
        if (is_end) {
            model.end_tag(tag);
            continue;
        }
        // Like formatting elements are told apart by their attributes; equal text, equal
        // attributes (differently written equal attributes only count as different).
        const uint attributes = qHashBits(s + name_end, size_t(std::max(0, i - 1 - name_end)));
        model.start_tag(tag, self_closing, attributes);
        if (kinds()[tag] & raw_text) {
            // Nothing ends plaintext, so the rest is charged as text after the loop.
            if (tag == GUMBO_TAG_PLAINTEXT) break;
            i = text_start = raw_text_end(s, size, i, s + name_start, name_end - name_start);
            // The raw text element is open until its end tag, which the loop reads next.
        }
    }
    // Charges the text after the last markup; over the limit the total already says enough.
    if (!over()) markup_at(size);
    work.walks = parse_units_per_step * model.work;
    return work;
}

}  // namespace site
