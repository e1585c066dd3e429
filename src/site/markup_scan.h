#pragma once

#include <QByteArray>

namespace site {

// A cheap forecast of how long the HTML parser will take on a page, in units of about
// one step of its scope searches (a few nanoseconds).
struct ParseWork {
    // The parser's walks over its stack of open elements and its list of active
    // formatting elements (see ParserModel): quadratic in the depth of the page.
    qint64 walks = 0;
    // Reading the bytes and building one node per tag: linear in the page.
    qint64 volume = 0;
    qint64 total() const { return walks + volume; }
};

// About a second of the parser's time on an ordinary machine. A page over it is refused
// before the parser starts: deep pages (quadratic in their depth) and pages of a few
// million tags alike.
constexpr qint64 max_parse_work = 360'000'000;

// Units per step of a scope search (on a stack deeper than the caches hold), per byte
// of the page and per tag.
constexpr qint64 parse_units_per_step = 3;
// Measured on ordinary catalogue pages up to the size cap.
constexpr qint64 parse_units_per_byte = 15;
constexpr qint64 parse_units_per_tag = 135;

// Tokenises the page loosely, feeds the tags and text to a ParserModel and adds up the
// work. Stops counting once the total passes limit and then returns a total above it.
ParseWork parse_work(const QByteArray &utf8, qint64 limit);

}  // namespace site
