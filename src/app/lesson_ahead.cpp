#include "app/lesson_ahead.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "base/download_error.h"
#include "download/down_m3u8.h"
#include "hls/playlist.h"
#include "net/limits.h"
#include "site/catalogue.h"
#include "site/course_site.h"
#include "site/html.h"

namespace {

// Of a playlist fetched ahead, the part read for its first segments.
constexpr int list_head_bytes = 64 * 1024;

}  // namespace

// What the reader thread makes of the page.
struct LessonAhead::Read {
    QByteArray bytes;
    std::unique_ptr<site::HtmlDocument> doc;
    std::optional<QString> stream;
};

LessonAhead::LessonAhead(DownM3u8 &downloader) : downloader(downloader) {}

LessonAhead::~LessonAhead() { drop(); }

void LessonAhead::start(int lesson_index, const QString &url)
{
    if (index == lesson_index && page_url == url) return;
    drop();
    net::Request request(url);
    request.headers = site::page_headers();
    request.any_status = true;
    index = lesson_index;
    page_url = url;
    page_pending = true;
    const int now = round;
    page_id = downloader.start_ahead(request, [this, now](const net::Result &r) {
        if (now == round) page_came(r);
    });
    if (page_id == 0) drop();
}

void LessonAhead::page_came(const net::Result &r)
{
    page_id = 0;
    if (!r.ok()) {
        page_pending = false;
        changed();
        return;
    }
    page_status = r.status;
    const auto read = std::make_shared<Read>();
    read->bytes = r.body;
    reader.reset(QThread::create([read] {
        try {
            read->doc = std::make_unique<site::HtmlDocument>(read->bytes);
            read->stream = site::stream_address(*read->doc);
        } catch (...) {
            read->stream.reset();
        }
    }));
    const int now = round;
    QObject::connect(reader.get(), &QThread::finished, &guard, [this, read, now] {
        if (now == round) page_read(read);
    });
    reader->start();
}

void LessonAhead::page_read(const std::shared_ptr<Read> &read)
{
    reader->wait();
    reader.reset();
    // Without a stream the page says why the lesson fails, and it is asked for again in
    // turn as a failing lesson's page always was.
    if (read->stream) {
        page = std::move(read->doc);
        fetch_list(*read->stream, true);
    }
    page_pending = false;
    changed();
}

void LessonAhead::fetch_list(const QString &url, bool stream)
{
    if (lists.count(url)) return;
    List &list = lists[url];
    list.stream = stream;
    const int now = round;
    list.id = downloader.start_ahead(net::Request(url), [this, now, url](const net::Result &r) {
        if (now == round) list_came(url, r);
    });
    if (list.id == 0) lists.erase(url);
}

void LessonAhead::list_came(const QString &url, const net::Result &r)
{
    const auto it = lists.find(url);
    if (it == lists.end()) return;
    it->second.id = 0;
    if (!r.ok()) {
        lists.erase(it);
        changed();
        return;
    }
    // A master list: the lesson asks for its variant next.
    if (!r.body.contains("#EXT-X-STREAM-INF:")) {
        fetch_segments(url, r);
    } else if (it->second.stream) {
        try {
            const Playlist master =
                parse_playlist(r.body, r.final_url.isEmpty() ? url : r.final_url);
            const Variant *best = master.is_master ? best_variant(master) : nullptr;
            if (best) fetch_list(best->url, false);
        } catch (const DownloadError &) {
            // The lesson reads it again in turn and says what is wrong with it.
        }
    }
    it->second.pending = false;
    it->second.result = r;
    changed();
}

void LessonAhead::fetch_segments(const QString &list_url, const net::Result &list)
{
    // The first segments are all it wants: the head of a long list is read, not all of it.
    QByteArray head = list.body.left(list_head_bytes);
    if (head.size() < list.body.size()) head.truncate(head.lastIndexOf('\n') + 1);
    QVector<Segment> segments;
    bool ended = false;
    try {
        const Playlist media =
            parse_playlist(head, list.final_url.isEmpty() ? list_url : list.final_url);
        if (media.is_master) return;
        segments = media.segments;
        ended = media.ended && head.size() == list.body.size();
    } catch (const DownloadError &) {
        return;
    }
    if (segments.isEmpty()) return;
    // Plain segments alone: a key, a range or an init section waits for the lesson's turn.
    const int free = downloader.free_connections(segments.first().url()) -
                     (beside ? beside->segments_on_way() : 0);
    int n = std::min(free, int(segments.size()));
    for (int k = 0; k < n; ++k) {
        const Segment &s = segments[k];
        if (s.tag_key || s.tag_map || !s.range.whole()) n = k;
    }
    if (n == 0) return;
    const qint64 cap = net::limits().next_lesson_ahead_bytes / n;
    for (int k = 0; k < n; ++k) {
        const QString url = segments[k].url();
        if (pieces.count(url)) continue;
        const auto piece = std::make_shared<Piece>();
        const int now = round;
        piece->id =
            downloader.start_segment_ahead(url, cap, [this, now, piece](const net::Result &r) {
                piece->id = 0;
                piece->pending = false;
                if (piece->handed) {
                    const auto handed = std::move(piece->handed);
                    handed(r);
                } else if (now == round) {
                    piece->result = r;
                }
            });
        if (piece->id == 0) return;
        pieces[url] = piece;
    }
    all_segments = ended && n == segments.size();
    if (all_segments && on_whole) on_whole();
}

int LessonAhead::segments_on_way() const
{
    int n = 0;
    for (const auto &entry : pieces) n += entry.second->pending ? 1 : 0;
    return n;
}

int LessonAhead::take_segment(const QString &url, std::function<void(const net::Result &)> done,
                              std::optional<net::Result> &ready)
{
    const auto it = pieces.find(url);
    if (it == pieces.end()) return 0;
    const std::shared_ptr<Piece> piece = it->second;
    pieces.erase(it);
    if (!piece->pending) {
        ready = std::move(piece->result);
        return 0;
    }
    piece->handed = std::move(done);
    return piece->id;
}

std::unique_ptr<site::HtmlDocument> LessonAhead::take_page(int lesson_index, const QString &url,
                                                           long *status)
{
    if (index != lesson_index || page_url != url) return nullptr;
    wait_while([this] { return page_pending; });
    if (status) *status = page_status;
    return std::move(page);
}

std::optional<net::Result> LessonAhead::take_list(const QString &url)
{
    const auto pending = [this, &url] {
        const auto it = lists.find(url);
        return it != lists.end() && it->second.pending;
    };
    wait_while(pending);
    const auto it = lists.find(url);
    if (it == lists.end()) return std::nullopt;
    net::Result r = std::move(it->second.result);
    lists.erase(it);
    return r;
}

void LessonAhead::wait_while(const std::function<bool()> &pending)
{
    while (pending() && !downloader.aborted()) {
        QEventLoop loop;
        wake = [&loop] { loop.quit(); };
        // A stop ends the transfers and with them the wait; the tick only makes sure.
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (!pending() || downloader.aborted()) loop.quit();
        });
        tick.start(20);
        loop.exec();
        wake = nullptr;
    }
    if (downloader.aborted()) throw DownloadAborted();
}

void LessonAhead::changed()
{
    if (wake) wake();
}

void LessonAhead::drop()
{
    ++round;
    downloader.cancel_ahead(page_id);
    page_id = 0;
    for (const auto &entry : lists) downloader.cancel_ahead(entry.second.id);
    lists.clear();
    for (const auto &entry : pieces) downloader.cancel_ahead(entry.second->id);
    pieces.clear();
    all_segments = false;
    if (reader) {
        reader->wait();
        reader.reset();
    }
    page.reset();
    page_pending = false;
    index = -1;
    page_url.clear();
    changed();
}
