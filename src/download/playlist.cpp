#include "download/playlist.h"

#include <QStringList>
#include <QUrl>

#include "download/download_error.h"
#include "net/transfer.h"

namespace {

// An absolute URI stands for itself; a relative one takes what it lacks from the base.
QString resolve(const QString &base, const QString &uri)
{
    return QUrl(base).resolved(QUrl(uri)).toString(QUrl::FullyEncoded);
}

// Finds one attribute in an attribute list; quoted values may hold commas.
QString attribute(const QString &list, const QString &wanted)
{
    // Walks the list pair by pair and compares whole names, so "KEYFORMAT" is not found inside
    // "KEYFORMATVERSIONS". The value comes back with its quotes, and a missing attribute gives an
    // empty string.
    int i = 0;
    while (i < list.size()) {
        const int eq = list.indexOf(QLatin1Char('='), i);
        if (eq < 0) break;
        const QString name = list.mid(i, eq - i).trimmed();
        int end = eq + 1;
        if (end < list.size() && list.at(end) == QLatin1Char('"')) {
            // The search for the comma starts after the closing quote: in URI="a,b",IV=0x1 the
            // value ends behind b". A quote that is never closed takes the rest of the list.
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

Playlist fetch_playlist(const QString &url, const PlaylistFetch &fetch)
{
    if (!net::is_http_url(url))
        throw DownloadError(FailureKind::bad_address,
                            QStringLiteral("not an http(s) playlist address: %1").arg(url));
    const net::Result reply = fetch ? fetch(url) : net::get_page(url);
    if (!reply.ok())
        throw DownloadError(failure_kind(reply),
                            QStringLiteral("playlist %1 could not be loaded: %2").arg(url, reply.reason),
                            reply.status);
    // Relative URIs are relative to where the playlist really came from.
    return parse_playlist(reply.body, reply.final_url.isEmpty() ? url : reply.final_url);
}

}  // namespace

Playlist parse_playlist(const QByteArray &text, const QString &playlist_url)
{
    QByteArray bytes = text;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (lines.first().trimmed() != QLatin1String("#EXTM3U"))
        throw DownloadError(FailureKind::bad_playlist,
                            QStringLiteral("%1 is no HLS playlist").arg(playlist_url));

    Playlist playlist;
    bool variant_pending = false;
    qint64 bandwidth = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();  // also drops the CR of CRLF
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1String("#EXT-X-STREAM-INF:"))) {
            playlist.is_master = true;
            variant_pending = true;
            bandwidth = attribute(line.mid(18), QStringLiteral("BANDWIDTH")).toLongLong();
            continue;
        }
        if (line.startsWith(QLatin1Char('#'))) continue;
        if (variant_pending) {
            playlist.variants.append({bandwidth, line, resolve(playlist_url, line)});
            variant_pending = false;
        } else {
            playlist.segments.append({line, resolve(playlist_url, line)});
        }
    }
    if (playlist.is_master) playlist.segments.clear();
    return playlist;
}

QVector<Segment> load_media_segments(const QString &url, const PlaylistFetch &fetch)
{
    Playlist playlist = fetch_playlist(url, fetch);
    if (playlist.is_master) {
        if (playlist.variants.isEmpty())
            throw DownloadError(QStringLiteral("master playlist %1 names no stream").arg(url));
        const Variant *best = &playlist.variants.first();
        for (const Variant &v : playlist.variants)
            if (v.bandwidth > best->bandwidth) best = &v;
        const QString variant_url = best->url;
        playlist = fetch_playlist(variant_url, fetch);
        if (playlist.is_master)
            throw DownloadError(
                QStringLiteral("variant %1 is another master playlist").arg(variant_url));
    }
    for (const Segment &s : playlist.segments)
        if (!net::is_http_url(s.url))
            throw DownloadError(QStringLiteral("segment address is not http(s): %1").arg(s.url));
    if (playlist.segments.isEmpty())
        throw DownloadError(FailureKind::bad_playlist,
                            QStringLiteral("playlist %1 holds no media segments").arg(url));
    return playlist.segments;
}
