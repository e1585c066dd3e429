#pragma once

#include <QByteArray>

namespace site {

// A cheap forecast of how hard a page is for the HTML parser. The parser walks its
// stack of open elements for many tags (a block start looks for an open paragraph,
// an unmatched end tag looks for its element), so a page nested thousands of levels
// deep costs it time quadratic in its size. This pass tokenises the bytes loosely,
// keeps a model of that stack and adds up the steps those walks would take.
// It stops counting once the sum passes limit and then returns a value above limit.
qint64 parse_work(const QByteArray &utf8, qint64 limit);

}  // namespace site
