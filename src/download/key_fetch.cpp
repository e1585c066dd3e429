#include "download/key_fetch.h"

#include "base/download_error.h"
#include "download/segment_fetcher.h"

namespace {

constexpr int aes128_key_bytes = 16;

}  // namespace

StreamKeys fetch_keys(const QVector<Segment> &segments, SegmentFetcher &fetcher,
                      const std::function<void(int, int)> &progress, const bool &stop_requested)
{
    const QStringList urls = distinct_key_urls(segments);
    StreamKeys keys;
    if (urls.isEmpty()) return keys;
    SegmentFetcher::Source source;
    source.count = urls.size();
    source.announce = false;
    // A key is bounded by its own deadline; a lesson's keys are not tried again.
    source.attempts = 1;
    source.item = [&](int i) {
        SegmentFetcher::Item item;
        item.url = urls[i];
        item.in_memory = true;
        return item;
    };
    source.prepare = [&](int i) {
        if (!net::is_http_url(urls[i]))
            throw DownloadError(FailureKind::stated,
                                QStringLiteral("密钥地址不是http或https地址：%1").arg(urls[i]));
    };
    source.accept = [&](int i, const net::Result &reply) {
        if (reply.body.size() != aes128_key_bytes)
            throw DownloadError(FailureKind::stated,
                                QStringLiteral("密钥长度不对：应为16字节，收到%1字节（%2）")
                                    .arg(reply.body.size())
                                    .arg(urls[i]));
        keys.insert(urls[i], reply.body);
    };
    source.failure = [&](int i, const net::Result &reply) {
        return DownloadError(FailureKind::stated,
                             QStringLiteral("密钥下载失败：%1（%2）").arg(reply.reason, urls[i]));
    };
    if (progress) progress(0, urls.size());
    fetcher.run(source, progress, stop_requested);
    return keys;
}
