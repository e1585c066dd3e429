#include "download/stream_keys.h"

#include <QSet>

#include "download/download_error.h"

namespace {

constexpr int aes128_key_bytes = 16;

void fetch_key(const SegmentKey &key, const KeyFetch &fetch, StreamKeys &keys)
{
    if (!key.encrypted() || keys.contains(key.url)) return;
    if (!net::is_http_url(key.url))
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("密钥地址不是http或https地址：%1").arg(key.url));
    const net::Result reply = fetch(key.url);
    if (!reply.ok())
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("密钥下载失败：%1（%2）").arg(reply.reason, key.url));
    if (reply.body.size() != aes128_key_bytes)
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("密钥长度不对：应为16字节，收到%1字节（%2）")
                                .arg(reply.body.size())
                                .arg(key.url));
    keys.insert(key.url, reply.body);
}

}  // namespace

StreamKeys fetch_keys(const QVector<Segment> &segments, const KeyFetch &fetch)
{
    StreamKeys keys;
    for (const Segment &s : segments) {
        if (s.tag_map) fetch_key(s.tag_map->key, fetch, keys);
        if (s.tag_key) fetch_key(*s.tag_key, fetch, keys);
    }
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
