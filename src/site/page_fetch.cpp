#include "site/page_fetch.h"

#include "site/course_site.h"
#include "site/markup_scan.h"
#include "site/off_loop.h"

namespace site {

std::unique_ptr<HtmlDocument> fetch_page(const QString &url, long *status)
{
    const net::Result r = net::get_page(url, page_headers(), true);
    if (!r.ok()) throw PageError(r);
    if (status) *status = r.status;
    return parse_page(r.body);
}

// The parse may take most of a second on a large page: the windows go on meanwhile, as
// they do while the page arrives.
std::unique_ptr<HtmlDocument> parse_page(const QByteArray &bytes)
{
    if (bytes.size() <= small_page_bytes &&
        parse_work(bytes, quick_parse_work).total() <= quick_parse_work)
        return std::make_unique<HtmlDocument>(bytes);
    return off_loop_result<std::unique_ptr<HtmlDocument>>(
        [&bytes] { return std::make_unique<HtmlDocument>(bytes); });
}

}  // namespace site
