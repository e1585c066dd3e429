/*
 * Builds the table of flags that ParserModel and parse_work look up by tag to forecast the
 * parser's work. The lists OR their flags into a zeroed table, so a tag may stand in several of
 * them and their order is free, except where list_stop is taken away again. ParserModel::make_open
 * uses the stopping flags to note where a walk would end, start_tag and end_tag branch on the
 * others, and parse_work asks for raw_text to skip element content. A changed entry therefore
 * changes the modelled depth and the forecast.
 */
#include "site/markup_kinds.h"

#include <initializer_list>

namespace site {

const KindTable &kinds()
{
    // Built on the first call; C++ makes other threads wait for that, and afterwards the table is
    // only read.
    static const KindTable table = [] {
        // The braces zero the table, which the |= below relies on. A tag in no list, such as span,
        // stays 0: start_tag then reopens closed formatting elements and pushes it.
        KindTable t{};
        // Adds to what a tag already has: table collects special, list_stop, scope_boundary and
        // closes_paragraph, 1 + 32 + 2 + 4 = 39.
        auto mark = [&t](std::initializer_list<GumboTag> tags, unsigned short k) {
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
        // Must follow the list above, which sets the flag. These three stay special but let the
        // search for an open li pass: in li, div, li the second li closes the first, while a ul
        // between them would keep it open.
        for (GumboTag g : {GUMBO_TAG_ADDRESS, GUMBO_TAG_DIV, GUMBO_TAG_P}) t[g] &= ~list_stop;
        // These also end the search for an open paragraph, so in p, button, div the div leaves the
        // p open.
        mark({GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD,
              GUMBO_TAG_TH, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE,
              GUMBO_TAG_BUTTON, GUMBO_TAG_FOREIGNOBJECT},
             scope_boundary);
        // p is in its own list: a second p pops the first, so a run of unclosed paragraphs does
        // not deepen the stack.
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
        // start_tag returns before pushing these, so they never add depth.
        mark({GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
              GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMAGE,
              GUMBO_TAG_IMG, GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META,
              GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR},
             is_void);
        mark({GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
              GUMBO_TAG_NOFRAMES, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE, GUMBO_TAG_PLAINTEXT},
             raw_text);
        // End tags of these go through ParserModel::adopt instead of generic_end.
        mark({GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT,
              GUMBO_TAG_I, GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE,
              GUMBO_TAG_STRONG, GUMBO_TAG_TT, GUMBO_TAG_U},
             formatting);
        // The marker keeps reconstruct from reopening, inside a cell, formatting closed before it.
        // None of these may be is_void, since start_tag would return before adding the marker.
        mark({GUMBO_TAG_APPLET, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TD, GUMBO_TAG_TH,
              GUMBO_TAG_CAPTION, GUMBO_TAG_TEMPLATE},
             marker);
        // Only adds the cost of the search; nothing is popped for these.
        mark({GUMBO_TAG_RB, GUMBO_TAG_RP, GUMBO_TAG_RT, GUMBO_TAG_RTC}, ruby_check);
        // After p, b and the end of p, the b is closed but still listed: an img reopens it, a div
        // does not.
        mark({GUMBO_TAG_APPLET, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_AREA, GUMBO_TAG_BR,
              GUMBO_TAG_EMBED, GUMBO_TAG_IMG, GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_WBR,
              GUMBO_TAG_BUTTON, GUMBO_TAG_XMP, GUMBO_TAG_SELECT},
             reconstructs);
        return t;
    }();
    return table;
}

}  // namespace site
