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

// The next lesson's page and playlists, fetched over the batch's connections while the
// lesson before it finishes, and handed to it when its turn comes, so that the line does not
// stand idle between lessons. It prints, shows and writes nothing: whatever it did not get
// whole, the lesson asks for again in turn as it always did. One lesson at a time, a page
// and two playlists at most.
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
    void page_came(const net::Result &r);
    void page_read(const std::shared_ptr<Read> &read);
    void fetch_list(const QString &url, bool stream);
    void list_came(const QString &url, const net::Result &r);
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
    QObject guard;
    std::function<void()> wake;  // ends a wait in progress
};
