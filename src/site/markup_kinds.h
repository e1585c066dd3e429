#pragma once

#include <gumbo.h>

#include <array>

namespace site {

// What the HTML parser does with each tag, as far as the cost of its walks goes.
enum Kind : unsigned short {
    special = 1,         // stops the parser's walk for an unmatched end tag
    scope_boundary = 2,  // ends an "element in scope" search
    closes_paragraph = 4,
    is_void = 8,
    raw_text = 16,      // content is text up to the matching end tag
    list_stop = 32,     // special, and ends the search for an open li, dd or dt
    formatting = 64,    // kept in the list of active formatting elements
    marker = 128,       // its start puts a marker in that list, its end clears back to it
    ruby_check = 256,   // its start looks for an open ruby element
    reconstructs = 512,  // special, yet its start reopens closed formatting elements
};

using KindTable = std::array<unsigned short, GUMBO_TAG_LAST + 1>;

const KindTable &kinds();

}  // namespace site
