#include "hls/stream_keys.h"

#include <QSet>

namespace {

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
