#include "site/parser_model.h"

#include "site/markup_kinds.h"

namespace site {

namespace {

// A search of the stack for one element compares pointers in one array; a scope search
// reads each element and compares its name with a list, which on a deep stack (out of
// the processor's caches) costs about twelve times as much per step.
constexpr qint64 pointer_steps_per_unit = 12;

bool is_heading(GumboTag tag) { return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6; }

}  // namespace

ParserModel::ParserModel() : counts(GUMBO_TAG_LAST + 1, 0) { push(GUMBO_TAG_HTML); }

void ParserModel::start_tag(GumboTag tag, bool self_closing, uint attributes)
{
    const unsigned short k = kinds()[tag];
    ++work;
    if (k & closes_paragraph) {
        const int stop = top().to_paragraph;
        work += depth() - stop;
        if (stack[size_t(stop)].tag == GUMBO_TAG_P) pop_to(stop);
    }
    if (tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) {
        const int stop = top().to_list;
        work += depth() - stop;
        const GumboTag found = stack[size_t(stop)].tag;
        const bool same_kind = tag == GUMBO_TAG_LI ? found == GUMBO_TAG_LI
                                                   : found == GUMBO_TAG_DD || found == GUMBO_TAG_DT;
        if (same_kind) pop_to(stop);
    }
    if (is_heading(tag) && is_heading(top().tag)) pop_to(depth() - 1);
    if (k & ruby_check) work += 2 * (depth() - top().to_scope);
    if (tag == GUMBO_TAG_A && last_active(GUMBO_TAG_A) >= 0) {
        // An a inside an a closes the outer one first, wherever it stands.
        adopt(GUMBO_TAG_A);
        const int left = last_active(GUMBO_TAG_A);
        if (left >= 0) {
            if (active[size_t(left)].open >= 0) remove_open(active[size_t(left)].open);
            active.erase(active.begin() + left);
            work += int(active.size()) - left;
        }
    }
    if (tag == GUMBO_TAG_NOBR) {
        reconstruct();
        work += depth() - top().to_scope;
        if (counts[tag] > 0) adopt(tag);
    }
    if (!(k & special) || (k & reconstructs)) reconstruct();
    const bool foreign = counts[GUMBO_TAG_SVG] + counts[GUMBO_TAG_MATH] > 0;
    if ((k & is_void) || (self_closing && foreign)) return;
    push(tag);
    if (k & formatting) add_active(tag, attributes);
    if (k & marker) active.push_back({GUMBO_TAG_LAST, 0, -1});
}

void ParserModel::end_tag(GumboTag tag)
{
    ++work;
    if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HEAD) return;
    if (kinds()[tag] & formatting)
        adopt(tag);
    else
        generic_end(tag);
}

void ParserModel::text(qint64 length)
{
    if (length <= 0 || active.empty()) return;
    // Every character checks the last formatting element again.
    reconstruct();
    const Entry &last = active.back();
    if (!last.is_marker() && last.open >= 0)
        work += (length - 1) * (last.open + 1) / pointer_steps_per_unit;
}

ParserModel::Open ParserModel::make_open(GumboTag tag, int below) const
{
    const int here = below + 1;
    const unsigned short k = kinds()[tag];
    Open o{tag, here, here, here, here, false};
    if (below >= 0) {
        const Open &under = stack[size_t(below)];
        if (!(k & special)) o.to_special = under.to_special;
        if (!(k & scope_boundary)) o.to_scope = under.to_scope;
        if (tag != GUMBO_TAG_P && !(k & scope_boundary)) o.to_paragraph = under.to_paragraph;
        const bool ends_list = (k & list_stop) || tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD ||
                               tag == GUMBO_TAG_DT;
        if (!ends_list) o.to_list = under.to_list;
    }
    return o;
}

void ParserModel::push(GumboTag tag)
{
    stack.push_back(make_open(tag, depth() - 1));
    ++counts[tag];
}

// Removes the element at index and everything above it; the root stays.
void ParserModel::pop_to(int index)
{
    if (index < 1) index = 1;
    while (depth() > index) {
        const Open closed = top();
        const int at = depth() - 1;
        stack.pop_back();
        --counts[closed.tag];
        if (closed.formatting) {
            for (size_t i = active.size(); i-- > 0;) {
                ++work;
                if (active[i].open != at) continue;
                active[i].open = -1;
                break;
            }
        }
        if (kinds()[closed.tag] & marker) {
            while (!active.empty()) {
                ++work;
                const bool was_marker = active.back().is_marker();
                active.pop_back();
                if (was_marker) break;
            }
        }
    }
}

// Takes one element out of the middle of the stack, as the adoption of misnested
// elements does; its entry, if any, is the caller's to mend.
void ParserModel::remove_open(int index)
{
    --counts[stack[size_t(index)].tag];
    stack.erase(stack.begin() + index);
    for (Entry &e : active)
        if (e.open > index) --e.open;
    for (int i = index; i < depth(); ++i) {
        const bool was_formatting = stack[size_t(i)].formatting;
        stack[size_t(i)] = make_open(stack[size_t(i)].tag, i - 1);
        stack[size_t(i)].formatting = was_formatting;
    }
    work += int(active.size()) + depth() - index;
}

// Reopens the formatting elements closed since the last marker, as the parser does
// before most content.
void ParserModel::reconstruct()
{
    if (active.empty()) return;
    auto settled = [this](size_t i) {
        const Entry &e = active[i];
        work += 1 + (e.is_marker() ? 0 : (e.open >= 0 ? e.open + 1 : depth())) / pointer_steps_per_unit;
        return e.is_marker() || e.open >= 0;
    };
    size_t i = active.size() - 1;
    if (settled(i)) return;
    while (i > 0 && !settled(i - 1)) --i;
    for (; i < active.size(); ++i) {
        push(active[i].tag);
        stack.back().formatting = true;
        active[i].open = depth() - 1;
        ++work;
    }
}

// The list keeps at most three like elements since the last marker.
void ParserModel::add_active(GumboTag tag, uint attributes)
{
    int alike = 0;
    size_t earliest = 0;
    for (size_t i = active.size(); i-- > 0;) {
        ++work;
        const Entry &e = active[i];
        if (e.is_marker()) break;
        if (e.tag != tag || e.attributes != attributes) continue;
        ++alike;
        earliest = i;
    }
    if (alike >= 3) {
        if (active[earliest].open >= 0) stack[size_t(active[earliest].open)].formatting = false;
        active.erase(active.begin() + qint64(earliest));
        work += qint64(active.size() - earliest);
    }
    stack.back().formatting = true;
    active.push_back({tag, attributes, depth() - 1});
}

// The last entry for tag since the last marker, or -1.
int ParserModel::last_active(GumboTag tag)
{
    for (size_t i = active.size(); i-- > 0;) {
        ++work;
        if (active[i].is_marker()) return -1;
        if (active[i].tag == tag) return int(i);
    }
    return -1;
}

// The end of a formatting element: its entry is found, then either the stack is popped
// down to it or, when a block was opened inside it, it is moved above that block and
// the search runs again, at most eight times.
void ParserModel::adopt(GumboTag tag)
{
    for (int round = 0; round < 8; ++round) {
        const int e = last_active(tag);
        if (e < 0) {
            if (round == 0) generic_end(tag);
            return;
        }
        const int at = active[size_t(e)].open;
        if (at < 0) {
            active.erase(active.begin() + e);
            work += int(active.size()) - e;
            return;
        }
        work += (at + 1) / pointer_steps_per_unit + depth() - at;
        if (top().to_scope > at) return;
        int block = -1;
        for (int j = at + 1; j < depth() && block < 0; ++j) {
            ++work;
            if (kinds()[stack[size_t(j)].tag] & special) block = j;
        }
        if (block < 0) {
            pop_to(at);
            active.erase(active.begin() + e);
            work += int(active.size()) - e;
            return;
        }
        work += 3 * (depth() + int(active.size()));
        remove_open(at);
        push(tag);
        stack.back().formatting = true;
        active[size_t(e)].open = depth() - 1;
    }
    return;
}

void ParserModel::generic_end(GumboTag tag)
{
    const bool is_special = kinds()[tag] & special;
    if (counts[tag] == 0) {
        work += depth() - (is_special ? top().to_scope : top().to_special);
        return;
    }
    for (int i = depth() - 1; i > 0; --i) {
        ++work;
        if (stack[size_t(i)].tag == tag) {
            pop_to(i);
            return;
        }
        const unsigned short k = kinds()[stack[size_t(i)].tag];
        if (k & (is_special ? scope_boundary : special)) return;
    }
}

}  // namespace site
