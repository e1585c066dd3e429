#pragma once

#include <QString>
#include <memory>
#include <stdexcept>

#include "net/transfer.h"
#include "site/html.h"

namespace site {

// A page whose transfer failed (refused, timed out, cut short, too large).
class PageError : public std::runtime_error {
public:
    explicit PageError(const net::Result &result)
        : std::runtime_error(result.reason.toStdString()), answer(result)
    {
        answer.body.clear();
    }
    // A page that arrived but cannot be read.
    explicit PageError(const QString &reason) : PageError(unreadable(reason)) { arrived = true; }
    // The page came but cannot be read; reason() then says why in plain words.
    bool unreadable_page() const { return arrived; }
    QString reason() const
    {
        return answer.reason.isEmpty() ? QStringLiteral("页面获取失败") : answer.reason;
    }
    const net::Result &result() const { return answer; }
    // The fetch was ended on purpose (the window is closing), not by the site.
    bool cancelled() const { return answer.outcome == net::Outcome::aborted; }

private:
    static net::Result unreadable(const QString &reason)
    {
        net::Result r;
        r.outcome = net::Outcome::failed;
        r.reason = reason;
        return r;
    }
    net::Result answer;
    bool arrived = false;
};

// GETs a page with the two request headers and parses it, whatever its HTTP status:
// an error page is read like any other. The status goes to *status when given.
// Throws PageError when the transfer itself fails. Waits in a local event loop, also
// while the page is parsed on a worker thread: the windows keep painting, and every
// handler may run.
std::unique_ptr<HtmlDocument> fetch_page(const QString &url, long *status = nullptr);

// Parses a page that has arrived, on a worker thread, serving the event loop meanwhile.
std::unique_ptr<HtmlDocument> parse_page(const QByteArray &bytes);

}  // namespace site
