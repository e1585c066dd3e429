#include "hls/playlist.h"

#include <QHash>
#include <QStringList>
#include <QUrl>
#include <cctype>
#include <cstring>
#include <limits>

#include "base/download_error.h"
#include "base/slices.h"
#include "net/transfer.h"

namespace {

// A line is read faster than the clock is looked at.
constexpr int lines_per_look = 64;

QString resolve(const QString &base, const QString &uri)
{
    return QUrl(base).resolved(QUrl(uri)).toString(QUrl::FullyEncoded);
}

// Finds one attribute in an attribute list; quoted values may hold commas.
QString attribute(const QString &list, const QString &wanted)
{
    int i = 0;
    while (i < list.size()) {
        const int eq = list.indexOf(QLatin1Char('='), i);
        if (eq < 0) break;
        const QString name = list.mid(i, eq - i).trimmed();
        int end = eq + 1;
        if (end < list.size() && list.at(end) == QLatin1Char('"')) {
            const int close = list.indexOf(QLatin1Char('"'), end + 1);
            end = close < 0 ? list.size() : close + 1;
        }
        const int comma = list.indexOf(QLatin1Char(','), end);
        const int stop = comma < 0 ? list.size() : comma;
        if (name == wanted) return list.mid(eq + 1, stop - eq - 1).trimmed();
        i = stop + 1;
    }
    return QString();
}

QString quoted_attribute(const QString &list, const QString &wanted)
{
    QString value = attribute(list, wanted);
    if (value.startsWith(QLatin1Char('"'))) value.remove(0, 1);
    if (value.endsWith(QLatin1Char('"'))) value.chop(1);
    return value;
}

// A day: longer than any lesson.
constexpr double max_segment_seconds = 24 * 3600;

DownloadError bad_tag(const QString &line)
{
    return DownloadError(FailureKind::stated,
                         QStringLiteral("播放列表中有无法理解的标签：%1").arg(line.left(200)));
}

qint64 byte_count(const QString &text, const QString &line)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (!ok || n < 0) throw bad_tag(line);
    return n;
}

// "n[@o]"; without @o the offset is left at -1 for the caller to fill in.
ByteRange parse_range(const QString &text, const QString &line)
{
    const int at = text.indexOf(QLatin1Char('@'));
    ByteRange r;
    r.length = byte_count(at < 0 ? text : text.left(at), line);
    r.offset = at < 0 ? -1 : byte_count(text.mid(at + 1), line);
    if (r.length == 0 || (r.offset > 0 && r.offset > std::numeric_limits<qint64>::max() - r.length))
        throw bad_tag(line);
    return r;
}

QByteArray parse_iv(const QString &text, const QString &line)
{
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) throw bad_tag(line);
    QString hex = text.mid(2);
    if (hex.isEmpty() || hex.size() > 32) throw bad_tag(line);
    for (const QChar c : hex)
        if (c.unicode() > 127 || !std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
            throw bad_tag(line);
    hex = QString(32 - hex.size(), QLatin1Char('0')) + hex;
    return QByteArray::fromHex(hex.toLatin1());
}

// What the tags seen so far say about the next segment.
struct MediaState {
    quint64 sequence = 0;
    std::shared_ptr<const SegmentKey> key;
    std::shared_ptr<const InitSection> map;
    bool range_pending = false;
    ByteRange range;
    float duration = 0;
    bool discontinuity = false;
    QHash<QString, qint64> range_end;  // per resource: where its last sub-range stopped
};

void read_media_tag(const QString &line, const QString &playlist_url, Playlist &playlist,
                    MediaState &state)
{
    if (line.startsWith(QLatin1String("#EXTINF:"))) {
        // A duration that cannot be read counts as unknown; it only feeds the whole-lesson check.
        // One that reads as a number no lesson has would make the sum of the durations absurd.
        bool ok = false;
        const double seconds = line.mid(8).section(QLatin1Char(','), 0, 0).trimmed().toDouble(&ok);
        if (ok && !(seconds >= 0 && seconds <= max_segment_seconds))
            throw DownloadError(
                FailureKind::bad_playlist,
                QStringLiteral("播放列表中的分段时长不合理：%1").arg(line.left(200)));
        state.duration = ok ? float(seconds) : 0;
    } else if (line.startsWith(QLatin1String("#EXT-X-MEDIA-SEQUENCE:"))) {
        bool ok = false;
        state.sequence = line.mid(22).trimmed().toULongLong(&ok);
        if (!ok) throw bad_tag(line);
    } else if (line.startsWith(QLatin1String("#EXT-X-KEY:"))) {
        const QString list = line.mid(11);
        SegmentKey key;
        key.method = attribute(list, QStringLiteral("METHOD"));
        key.key_format = quoted_attribute(list, QStringLiteral("KEYFORMAT"));
        key.uri = quoted_attribute(list, QStringLiteral("URI"));
        if (!key.uri.isEmpty()) key.url = resolve(playlist_url, key.uri);
        const QString iv = attribute(list, QStringLiteral("IV"));
        if (!iv.isEmpty()) key.iv = parse_iv(iv, line);
        if (key.method.isEmpty()) throw bad_tag(line);
        state.key = std::make_shared<const SegmentKey>(key);
    } else if (line.startsWith(QLatin1String("#EXT-X-MAP:"))) {
        const QString list = line.mid(11);
        InitSection map;
        map.uri = quoted_attribute(list, QStringLiteral("URI"));
        if (map.uri.isEmpty()) throw bad_tag(line);
        map.url = resolve(playlist_url, map.uri);
        const QString range = quoted_attribute(list, QStringLiteral("BYTERANGE"));
        if (!range.isEmpty()) {
            map.range = parse_range(range, line);
            if (map.range.offset < 0) map.range.offset = 0;
        }
        if (state.key) map.key = *state.key;
        state.map = std::make_shared<const InitSection>(map);
    } else if (line.startsWith(QLatin1String("#EXT-X-BYTERANGE:"))) {
        state.range = parse_range(line.mid(17), line);
        state.range_pending = true;
    } else if (line.startsWith(QLatin1String("#EXT-X-PLAYLIST-TYPE:"))) {
        playlist.playlist_type = line.mid(21).trimmed();
    } else if (line == QLatin1String("#EXT-X-ENDLIST")) {
        playlist.ended = true;
    } else if (line == QLatin1String("#EXT-X-DISCONTINUITY")) {
        state.discontinuity = true;
    }
}

Segment next_segment(const QString &line, const QString &playlist_url, MediaState &state)
{
    Segment s;
    s.uri = line;
    s.base = playlist_url;
    s.sequence = state.sequence++;
    s.tag_key = state.key;
    s.tag_map = state.map;
    s.duration = state.duration;
    state.duration = 0;
    s.discontinuity = state.discontinuity;
    state.discontinuity = false;
    if (state.range_pending) {
        const QString url = s.url();
        s.range = state.range;
        if (s.range.offset < 0) {
            // Without an offset the range goes on where the same resource's last one stopped.
            if (!state.range_end.contains(url))
                throw DownloadError(
                    FailureKind::stated,
                    QStringLiteral("播放列表的分段范围缺少起点：%1").arg(line.left(200)));
            s.range.offset = state.range_end.value(url);
            if (s.range.offset > std::numeric_limits<qint64>::max() - s.range.length)
                throw bad_tag(line);
        }
        state.range_end.insert(url, s.range.offset + s.range.length);
        state.range_pending = false;
    }
    return s;
}

// Lines that are neither blank nor a tag or comment: at least as many as the segments.
int uri_line_count(const QByteArray &text)
{
    int count = 0;
    bool line_start = true;
    for (const char c : text) {
        if (c == '\n') {
            line_start = true;
        } else if (line_start && !std::isspace(static_cast<unsigned char>(c))) {
            if (c != '#') ++count;
            line_start = false;
        }
    }
    return count;
}

Playlist fetch_playlist(const QString &url, const PlaylistFetch &fetch, const ListPump &pump)
{
    if (!net::is_http_url(url))
        throw DownloadError(FailureKind::bad_address,
                            QStringLiteral("not an http(s) playlist address: %1").arg(url));
    const net::Result reply = fetch ? fetch(url) : net::get_page(url);
    if (!reply.ok())
        throw DownloadError(
            failure_kind(reply),
            QStringLiteral("playlist %1 could not be loaded: %2").arg(url, reply.reason),
            reply.status);
    // Relative URIs are relative to where the playlist really came from.
    return parse_playlist(reply.body, reply.final_url.isEmpty() ? url : reply.final_url, pump);
}

void check_http(const QString &url, const QString &what)
{
    if (!net::is_http_url(url))
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("%1地址不是http或https地址：%2").arg(what, url));
}

void check_key(const SegmentKey *key)
{
    if (!key || !key->encrypted()) return;
    if (!key->aes128()) {
        const QString format =
            key->key_format.isEmpty() ? QString() : QStringLiteral("（%1）").arg(key->key_format);
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("不支持这种加密方式：") + key->method + format);
    }
    if (key->uri.isEmpty())
        throw DownloadError(FailureKind::stated, QStringLiteral("加密的课程没有给出密钥地址"));
    check_http(key->url, QStringLiteral("密钥"));
}

// A relative path of plain characters, resolved, keeps the scheme and host of its base: one
// such URI checked stands for every other on the same base. Anything else is checked itself.
bool plain_relative_path(const QString &uri)
{
    if (uri.startsWith(QLatin1String("//"))) return false;
    for (const QChar c : uri) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || std::strchr("-._~!$&'()*+,;=@/%?#", u);
        if (u == 0 || u > 127 || !plain) return false;
    }
    return true;
}

// Refuses what the download could only save in a form nobody can play.
void check_savable(const Playlist &playlist, const ListPump &pump)
{
    if (playlist.playlist_type.compare(QLatin1String("EVENT"), Qt::CaseInsensitive) == 0 &&
        !playlist.ended)
        throw DownloadError(FailureKind::stated, QStringLiteral("直播或未结束的课程无法下载"));
    Slices slices(pump, lines_per_look);
    // Segments under one tag share it, so a long lesson checks each tag once.
    const SegmentKey *key_seen = nullptr;
    const InitSection *map_seen = nullptr;
    const QString *base_seen = nullptr;
    for (const Segment &s : playlist.segments) {
        slices.step();
        if (s.tag_key && s.tag_key.get() != key_seen) {
            check_key(s.tag_key.get());
            key_seen = s.tag_key.get();
        }
        const bool new_map = s.tag_map && s.tag_map.get() != map_seen;
        if (new_map) check_key(&s.tag_map->key);
        const bool plain = plain_relative_path(s.uri);
        if (!plain || !base_seen || *base_seen != s.base) {
            check_http(s.url(), QStringLiteral("分段"));
            if (plain) base_seen = &s.base;
        }
        if (new_map) {
            check_http(s.tag_map->url, QStringLiteral("初始化分段"));
            map_seen = s.tag_map.get();
        }
    }
}

}  // namespace

QString Segment::url() const { return resolve(base, uri); }

SegmentKey Segment::key() const
{
    SegmentKey key = tag_key ? *tag_key : SegmentKey();
    if (key.encrypted() && key.iv.isEmpty()) key.iv = sequence_iv(sequence);
    return key;
}

InitSection Segment::map() const
{
    InitSection map = tag_map ? *tag_map : InitSection();
    if (map.key.encrypted() && map.key.iv.isEmpty()) map.key.iv = sequence_iv(sequence);
    return map;
}

QByteArray sequence_iv(quint64 sequence)
{
    QByteArray iv(16, '\0');
    for (int i = 15; i >= 8; --i) {
        iv[i] = char(sequence & 0xff);
        sequence >>= 8;
    }
    return iv;
}

Playlist parse_playlist(const QByteArray &text, const QString &playlist_url, const ListPump &pump)
{
    // Line by line: a long playlist is never held as a list of all its lines.
    int start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const auto next_line = [&text, &start] {
        int end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        // trimmed() also drops the CR of CRLF
        const QString line = QString::fromUtf8(text.constData() + start, end - start).trimmed();
        start = end + 1;
        return line;
    };
    if (next_line() != QLatin1String("#EXTM3U"))
        throw DownloadError(FailureKind::bad_playlist,
                            QStringLiteral("%1 is no HLS playlist").arg(playlist_url));

    Playlist playlist;
    // Growing the list step by step would hold an old and a new copy of it at once.
    playlist.segments.reserve(uri_line_count(text));
    MediaState state;
    bool variant_pending = false;
    Variant variant;
    Slices slices(pump, lines_per_look);
    while (start <= text.size()) {
        slices.step();
        const QString line = next_line();
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1String("#EXT-X-STREAM-INF:"))) {
            playlist.is_master = true;
            variant_pending = true;
            const QString list = line.mid(18);
            variant = Variant();
            variant.bandwidth = attribute(list, QStringLiteral("BANDWIDTH")).toLongLong();
            variant.audio_group = quoted_attribute(list, QStringLiteral("AUDIO"));
            continue;
        }
        if (line.startsWith(QLatin1String("#EXT-X-MEDIA:"))) {
            const QString list = line.mid(13);
            playlist.is_master = true;
            playlist.renditions.append({attribute(list, QStringLiteral("TYPE")),
                                        quoted_attribute(list, QStringLiteral("GROUP-ID")),
                                        quoted_attribute(list, QStringLiteral("URI"))});
            continue;
        }
        if (line.startsWith(QLatin1Char('#'))) {
            if (!playlist.is_master) read_media_tag(line, playlist_url, playlist, state);
            continue;
        }
        if (variant_pending) {
            variant.uri = line;
            variant.url = resolve(playlist_url, line);
            playlist.variants.append(variant);
            variant_pending = false;
        } else if (!playlist.is_master) {
            playlist.segments.append(next_segment(line, playlist_url, state));
        }
    }
    if (playlist.is_master) playlist.segments.clear();
    return playlist;
}

bool carries_own_audio(const Playlist &master, const Variant &variant)
{
    if (variant.audio_group.isEmpty()) return true;
    bool separate = false;
    for (const Rendition &r : master.renditions) {
        if (r.type != QLatin1String("AUDIO") || r.group != variant.audio_group) continue;
        // A rendition without a URI is the audio inside the variant itself.
        if (r.uri.isEmpty()) return true;
        separate = true;
    }
    return !separate;
}

const Variant *best_variant(const Playlist &master)
{
    const Variant *best = nullptr;
    for (const Variant &v : master.variants)
        if (carries_own_audio(master, v) && (!best || v.bandwidth > best->bandwidth)) best = &v;
    return best;
}

QVector<Segment> load_media_segments(const QString &url, const PlaylistFetch &fetch,
                                     const ListPump &pump)
{
    Playlist playlist = fetch_playlist(url, fetch, pump);
    if (playlist.is_master) {
        if (playlist.variants.isEmpty())
            throw DownloadError(QStringLiteral("master playlist %1 names no stream").arg(url));
        const Variant *best = best_variant(playlist);
        if (!best)
            throw DownloadError(FailureKind::stated,
                                QStringLiteral("课程的声音在单独的音轨中，无法合成一个文件下载"));
        const QString variant_url = best->url;
        playlist = fetch_playlist(variant_url, fetch, pump);
        if (playlist.is_master)
            throw DownloadError(
                QStringLiteral("variant %1 is another master playlist").arg(variant_url));
    }
    check_savable(playlist, pump);
    if (playlist.segments.isEmpty())
        throw DownloadError(FailureKind::bad_playlist,
                            QStringLiteral("playlist %1 holds no media segments").arg(url));
    return playlist.segments;
}
