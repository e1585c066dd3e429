#include "site/page_fetch.h"

#include "site/course_site.h"

namespace site {

std::unique_ptr<HtmlDocument> fetch_page(const QString &url, long *status)
{
    const net::Result r = net::get_page(url, page_headers(), true);
    if (!r.ok()) throw PageError(r);
    if (status) *status = r.status;
    return std::make_unique<HtmlDocument>(r.body);
}

}  // namespace site
