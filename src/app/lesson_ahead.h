#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "net/result.h"

class DownM3u8;
class QThread;

namespace site {
class HtmlDocument;
}

// The next lesson's page, playlists and first segments, fetched over the batch's
// connections while the lesson before it finishes, and handed to it when its turn comes, so
// that the line does not stand idle between lessons. It prints, shows and writes nothing,
// and holds the segments in memory: whatever it did not get whole, the lesson asks for
// again in turn as it always did. One lesson at a time, a page, two playlists and as many
// plain segments as the host has connections free at most.
class LessonAhead {
public:
    explicit LessonAhead(DownM3u8 &downloader);
    ~LessonAhead();
    LessonAhead(const LessonAhead &) = delete;
    LessonAhead &operator=(const LessonAhead &) = delete;

    // Begins with lesson index's page at page_url; nothing when it is on that page already.
    void start(int index, const QString &page_url);
    // The lesson it is on; -1: none.
    int lesson() const { return index; }
    // Lesson index's page at url, waited for while it is on its way, with its status; null
    // when none came that names a stream. Throws DownloadAborted when the batch stops.
    std::unique_ptr<site::HtmlDocument> take_page(int index, const QString &url, long *status);
    // The playlist at url fetched for the lesson, waited for likewise; none: ask the site.
    std::optional<net::Result> take_list(const QString &url);
    // The segment at url fetched for the lesson: its transfer still on its way is handed
    // over (its id returned, its end given to done), or its answer if it came (in ready, 0
    // returned); 0 and no answer: none is held. Either way it is the lesson's from then on.
    int take_segment(const QString &url, std::function<void(const net::Result &)> done,
                     std::optional<net::Result> &ready);
    // Whether every segment of the lesson is on its way or here: the lesson after it may
    // begin too.
    bool whole() const { return all_segments; }
    // Called when it becomes whole.
    std::function<void()> on_whole;
    // Another lesson fetched ahead at once: its segments on their way take connections too.
    const LessonAhead *beside = nullptr;
    // Forgets all of it, ending what is on its way.
    void drop();

private:
    struct Read;
    struct List {
        int id = 0;
        bool pending = true;
        bool stream = false;  // the page's own stream address, not one of its variants
        net::Result result;
    };
    struct Piece {
        int id = 0;
        bool pending = true;
        net::Result result;
        std::function<void(const net::Result &)> handed;  // set: the lesson's now
    };
    void page_came(const net::Result &r);
    void page_read(const std::shared_ptr<Read> &read);
    void fetch_list(const QString &url, bool stream);
    void list_came(const QString &url, const net::Result &r);
    void fetch_segments(const QString &list_url, const net::Result &list);
    // Serves the event loop while pending says so; throws DownloadAborted when stopped.
    void wait_while(const std::function<bool()> &pending);
    void changed();

    DownM3u8 &downloader;
    int index = -1;
    int round = 0;  // tells a late report of something dropped since
    QString page_url;
    int page_id = 0;
    bool page_pending = false;
    long page_status = 0;
    std::unique_ptr<site::HtmlDocument> page;
    std::unique_ptr<QThread> reader;  // parses the page away from the event loop
    std::map<QString, List> lists;
    std::map<QString, std::shared_ptr<Piece>> pieces;  // segments, by address
    bool all_segments = false;
    int segments_on_way() const;
    QObject guard;
    std::function<void()> wake;  // ends a wait in progress
};
