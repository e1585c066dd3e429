#include "download/stream_keys.h"

#include <QSet>

#include "download/download_error.h"
#include "download/segment_fetcher.h"

namespace {

constexpr int aes128_key_bytes = 16;

void note_key(const SegmentKey &key, QStringList &urls)
{
    if (key.encrypted() && !urls.contains(key.url)) urls << key.url;
}

}  // namespace

QStringList distinct_key_urls(const QVector<Segment> &segments)
{
    QStringList urls;
    for (const Segment &s : segments) {
        if (s.tag_map) note_key(s.tag_map->key, urls);
        if (s.tag_key) note_key(*s.tag_key, urls);
    }
    return urls;
}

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

QString init_section_identity(const InitSection &map)
{
    return map.url + QLatin1Char('\n') + QString::number(map.range.offset) + QLatin1Char(',') +
           QString::number(map.range.length);
}

QVector<InitSection> distinct_init_sections(const QVector<Segment> &segments)
{
    QVector<InitSection> maps;
    QSet<QString> known;
    const InitSection *last_tag = nullptr;
    for (const Segment &s : segments) {
        // Segments under one tag share it: a long lesson looks at each tag once.
        if (!s.tag_map || s.tag_map.get() == last_tag) continue;
        last_tag = s.tag_map.get();
        const InitSection map = s.map();
        if (!known.contains(init_section_identity(map))) {
            known.insert(init_section_identity(map));
            maps.append(map);
        }
    }
    return maps;
}
