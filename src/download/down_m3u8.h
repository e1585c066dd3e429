#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "download/dialogs.h"
#include "download/line_watch.h"
#include "hls/playlist.h"
#include "net/transfer.h"

class QObject;
class SafeDir;
struct MediaFacts;
class SegmentFetcher;

// How one lesson of a batch ended, when it did not throw.
enum class LessonOutcome { none, downloaded, skipped, timed_out };

// One download batch: fetches HLS streams into the download tree under download_path.
class DownM3u8 {
public:
    explicit DownM3u8(const QString &download_path, Dialogs *dialogs = nullptr);
    ~DownM3u8();

    // Fetches url (only range of it, when given) into filename, retrying after time-outs:
    // 1..5 after a success, 6 after six timed-out attempts. Any other failure, a reply that
    // is not the asked bytes included, throws DownloadError.
    int check_down(const QString &url, const QString &filename, const ByteRange &range = {});
    // Creates root/path with its parents when nothing is there; returns root/path.
    QString create_dir(const QString &path);
    // Announces and appends one line (UTF-8, no BOM) to a text file.
    void create_write_txt(const QString &path_file_name, const QString &subject);
    // Whether the lesson id occurs in root/ydown.txt (created empty when absent).
    bool exist_id(const QString &subject_id);
    // Applies the already-downloaded policy to one lesson, then fetches it if wanted.
    void down_message_box(QObject *obj, const QString &m3u8_url, const QString &subject_id,
                          const QString &subject_name, const QString &path);
    // Fetches the lesson again whatever the record says (one found incomplete).
    void fetch_again(const QString &m3u8_url, const QString &subject_id,
                     const QString &subject_name, const QString &path);
    // Fetches and joins one lesson into root/path/<subject_name>.mp4.
    void get_m3u8(const QString &m3u8_url, const QString &subject_id, const QString &subject_name,
                  const QString &path);

    // Stops every transfer in progress at once; the lesson throws DownloadAborted.
    void abort();
    bool aborted() const { return stop_requested; }
    // Connections the segment session has opened so far (0 before the first segment).
    long connections_opened() const { return session ? session->connections_opened() : 0; }
    // Body bytes received by this batch's transfers so far, partly fetched segments included.
    qint64 bytes_arrived() const { return session ? session->body_bytes_received() : 0; }

    QString download_path;
    int yes_to_all = 0;
    // Run by a batch nobody may watch: the already-downloaded question counts down.
    bool unattended = false;

    // How the last lesson given to down_message_box ended.
    LessonOutcome last_outcome = LessonOutcome::none;
    // Called after each segment, in playlist order, with (segments done, count, bytes of
    // the lesson so far); cheap to call often.
    std::function<void(int, int, qint64)> on_segment;
    // Remux each MPEG-TS lesson into MP4 right after its join, before its record line.
    bool auto_mp4 = false;
    // Called while a lesson is converted, with the fraction done.
    std::function<void(double)> on_convert;
    // The last lesson saved: its grade folder, its file there, whether the file is still
    // MPEG-TS, and what the whole-lesson check found (empty: whole).
    struct Saved {
        QString folder;
        QString file;
        bool mpegts = false;
        QString problem;
    };
    Saved last_saved;

    // The line as this batch sees it: a site out of reach holds the batch until it is back.
    LineWatch line;

    // Called while a full disk holds the batch, with the time waited; with -1 when it ends.
    std::function<void(qint64)> on_disk_wait;
    // Free bytes beyond a held write's own that let it go on: what the file system keeps
    // back for its own records, and the next few writes of the lesson.
    static constexpr qint64 room_margin_bytes = 64 * 1024;

    // Called as a lesson's keys come in, before its segments: (keys fetched, keys).
    std::function<void(int, int)> on_key;
    // Called once while a lesson's last segments are on their way, a connection free: the
    // time to fetch what the next lesson needs first.
    std::function<void()> on_last_started;
    // Playlists fetched ahead for the lesson: an answer given here is taken in place of
    // asking the site; none given, the site is asked as usual.
    std::function<std::optional<net::Result>(const QString &url)> fetched_ahead;
    // Starts a GET for a later lesson over the batch's connections and returns its id, or 0
    // when none can start (no lesson has opened them, or the batch is stopping); done runs
    // later from the event loop. A stop ends it with an aborted answer.
    int start_ahead(const net::Request &request, std::function<void(const net::Result &)> done);
    // Starts a later lesson's segment at url into memory, at most cap bytes, over the
    // batch's connections; otherwise as start_ahead.
    int start_segment_ahead(const QString &url, qint64 cap,
                            std::function<void(const net::Result &)> done);
    // Transfers the host of url may take now beside the lesson's own.
    int free_connections(const QString &url) const;
    // Segments fetched ahead for the lesson, by address: the transfer still on its way is
    // handed over (its id returned, its end given to done), or the answer that came already
    // (in ready); 0 and no answer: none is held.
    std::function<int(const QString &url, std::function<void(const net::Result &)> done,
                      std::optional<net::Result> &ready)>
        segment_ahead;
    // Ends a GET start_ahead began, without calling its done.
    void cancel_ahead(int id);
    // Whether the record holds the lesson id; creates nothing.
    bool recorded(const QString &subject_id) const;

    // Replaces the network transfer of one attempt (tests script outcomes with it); the
    // segments then go one at a time through check_down.
    std::function<net::Result(const QString &url, const QString &path)> transfer;

private:
    // One attempt into name in folder, open as fd; a reply that is not the asked bytes throws.
    net::Result fetch_once(const QString &url, const SafeDir &folder, const QString &name, int fd,
                           const ByteRange &range);
    // get_m3u8 with every write that meets a full disk held where it is until there is
    // room; a lesson that met it elsewhere begins again once there is room.
    void fetch_with_room(const QString &m3u8_url, const QString &subject_id,
                         const QString &subject_name, const QString &path);
    // Waits until the free space covers needed bytes and the margin; false when given up
    // (held_ms: waited before for the same write). Throws DownloadAborted when stopped.
    bool wait_for_room(qint64 needed, qint64 held_ms = 0);
    int fetch_init_sections(const QVector<Segment> &segments, const SafeDir &cache);
    // Fetches segment s (of cache file name) once more into fd, to compare with what was
    // kept of it; true when it came whole. Waits out the line as a segment does.
    bool fetch_again(const Segment &s, const QString &name, int fd);
    // Fetches the segments one attempt at a time through check_down; false on the time-out
    // failure. path_of(i) readies segment i's file and names it.
    bool fetch_one_by_one(const QVector<Segment> &segments,
                          const std::function<QString(int)> &path_of,
                          const std::function<void(int, int)> &done,
                          const std::function<bool(int)> &kept);

    // The whole-lesson check and, when asked for, the conversion of a joined lesson.
    void after_join(const SafeDir &grade, const QString &folder, const QString &file,
                    const QVector<Segment> &segments, const MediaFacts &checked);
    // True when the lesson was converted; facts then holds what its packets showed.
    bool convert_joined(const SafeDir &grade, const QString &file, MediaFacts &facts);

    Dialogs *dialogs;
    std::unique_ptr<net::SegmentSession> session;
    std::unique_ptr<SegmentFetcher> fetcher;  // lives for the batch: it learns the hosts' limits
    bool stop_requested = false;
    bool room_given_up = false;  // a write of this lesson waited for room to the bound
};
