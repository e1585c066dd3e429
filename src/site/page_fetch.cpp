#include "site/page_fetch.h"

#include "site/course_site.h"

namespace site {

std::unique_ptr<HtmlDocument> fetch_page(const QString &url)
{
    const net::Result r = net::get_page(url, page_headers());
    if (!r.ok())
        throw PageError(r.reason.isEmpty() ? QStringLiteral("页面获取失败") : r.reason,
                        r.outcome == net::Outcome::aborted);
    return std::make_unique<HtmlDocument>(r.body);
}

}  // namespace site
