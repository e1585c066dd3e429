#include "net/transfer.h"

#include <curl/curl.h>

#include <QEventLoop>
#include <QUrl>
#include <mutex>
#include <vector>

#include "net/curl_loop.h"
#include "net/pool.h"

namespace net {

namespace {

struct PageWait {
    CurlLoop *loop;
    Job *job;
};

std::vector<PageWait> &page_waits()
{
    static std::vector<PageWait> waits;
    return waits;
}

}  // namespace

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_http_url(const QString &url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !u.host().isEmpty();
}

Result refuse_address(const QString &url)
{
    Result r;
    r.reason = url.isEmpty() ? QStringLiteral("empty address")
                             : QStringLiteral("not an http or https address: %1").arg(url);
    return r;
}

Result get_page(const QString &url, const Headers &headers, bool any_status)
{
    if (!is_http_url(url)) return refuse_address(url);
    global_init();
    Result r;
    CurlLoop &loop = pool();
    Job job(Kind::page, QUrl(url).toEncoded());
    job.set_headers(headers);
    if (any_status) job.accept_any_status();
    job.to_buffer(limits().max_page_bytes);

    QEventLoop local;
    job.on_done = [&local](Job &) { local.quit(); };
    if (!loop.start(&job)) {
        r.reason = loop.cannot_start(job);
        return r;
    }
    page_waits().push_back({&loop, &job});
    if (!job.finished) local.exec();
    auto &waits = page_waits();
    for (auto it = waits.begin(); it != waits.end(); ++it)
        if (it->job == &job) {
            waits.erase(it);
            break;
        }
    return job.result;
}

void cancel_page_fetches()
{
    const std::vector<PageWait> waits = page_waits();
    for (const PageWait &w : waits)
        w.loop->stop(w.job, Outcome::aborted, QStringLiteral("aborted"));
}

bool page_fetch_running() { return !page_waits().empty(); }

}  // namespace net
