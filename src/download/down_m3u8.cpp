#include "download/down_m3u8.h"

#include <fcntl.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

#include "base/download_error.h"
#include "download/console.h"
#include "download/kept_segments.h"
#include "download/key_fetch.h"
#include "download/lesson_join.h"
#include "download/segment_fetcher.h"
#include "download/try_again.h"
#include "hls/playlist.h"
#include "hls/segment_reply.h"
#include "media/media_helper.h"
#include "media/media_probe.h"
#include "media/mp4_convert.h"
#include "platform/file_io.h"
#include "tree/folder_check.h"
#include "tree/names.h"
#include "tree/output_file.h"
#include "tree/room_hold.h"
#include "tree/safe_dir.h"

namespace {

const QString record_name = QStringLiteral("ydown.txt");
const QString log_name = QStringLiteral("log.txt");

void pump() { QCoreApplication::processEvents(); }

bool own_cache_file(const QString &name) { return is_cache_file_name(name); }

// Takes the cache for this process and clears loose segment files an older version left.
void prepare_cache(const SafeDir &cache)
{
    if (!cache.try_lock())
        throw DownloadError(FailureKind::stated,
                            QStringLiteral("缓存文件夹“%1”正被另一个下载使用，请稍后再试。")
                                .arg(QDir::toNativeSeparators(cache.path())));
    cache.remove_files(own_cache_file, pump);
}

// A segment that came ahead into memory, put into its file as its own transfer would have
// put it: none when it is of no use and the site is to be asked again; a write that fails
// fails as the transfer's own write would have. A time-out was one of the segment's
// attempts, counted and told as any other.
std::optional<net::Result> written_ahead(const net::Result &r, int fd)
{
    if (r.outcome == net::Outcome::aborted || r.timed_out()) return r;
    const QByteArray encoding = r.content_encoding.trimmed().toLower();
    if (!r.ok() || r.status != 200 || !(encoding.isEmpty() || encoding == "identity"))
        return std::nullopt;
    net::Result written = r;
    written.body.clear();
    written.body_bytes = r.body.size();
    for (qint64 at = 0; at < r.body.size();) {
        const qint64 n = platform::write_at(fd, r.body.constData() + at, r.body.size() - at, at);
        if (n <= 0) {
            net::Result failed;
            failed.os_error = n < 0 ? errno : EIO;
            failed.reason = QStringLiteral("cannot write the file");
            return failed;
        }
        at += n;
    }
    return written;
}

// The places the lesson will write, checked before its first segment is fetched.
void check_tree(const SafeDir &root, const SafeDir &grade)
{
    const SafeDir::Kind log = grade.kind(log_name);
    if (log != SafeDir::Kind::absent && log != SafeDir::Kind::file)
        SafeDir::refuse(log, grade.path_of(log_name));
    root.check_appendable(record_name);
}

}  // namespace

DownM3u8::DownM3u8(const QString &download_path, Dialogs *dialogs)
    : download_path(download_path), dialogs(dialogs)
{
#ifndef _WIN32
    // A file past a size limit fails its write (EFBIG) and that lesson, not the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

DownM3u8::~DownM3u8()
{
    // The batch is over: no lesson is coming for the program kept ready for the next one.
    MediaHelper::end_waiting();
}

void DownM3u8::abort()
{
    stop_requested = true;
    // Whatever is in flight ends now; the waiting code then throws DownloadAborted.
    if (session) session->abort_all();
}

net::Result DownM3u8::fetch_once(const QString &url, const SafeDir &folder, const QString &name,
                                 int fd, const ByteRange &range)
{
    if (stop_requested) throw DownloadAborted();
    net::Result result;
    if (transfer) {
        result = transfer(url, folder.path_of(name));
    } else {
        if (!session) session = std::make_unique<net::SegmentSession>();
        net::Request request(url);
        if (!range.whole()) {
            request.range_offset = range.offset;
            request.range_length = range.length;
        }
        // The wait runs the event loop itself; the pump only notices a stop.
        result = session->fetch_to_file(request, fd, [this] { return !stop_requested; });
        if (result.ok()) accept_segment_reply(result, fd, name, range);
    }
    if (result.outcome == net::Outcome::aborted || stop_requested) throw DownloadAborted();
    return result;
}

// Init sections come before the segments, once each, and print nothing unless they fail.
int DownM3u8::fetch_init_sections(const QVector<Segment> &segments, const SafeDir &cache)
{
    int count = 0;
    for (const InitSection &map : distinct_init_sections(segments)) {
        const QString name = init_file_name(++count);
        const FileHandle file = cache.create_file(name);
        net::Result result;
        for (int attempt = 0; attempt < 6; ++attempt) {
            result = fetch_once(map.url, cache, name, file.fd(), map.range);
            if (!result.timed_out()) break;
        }
        if (!result.ok())
            throw DownloadError(
                failure_kind(result),
                QStringLiteral("初始化分段下载失败：%1（%2）").arg(result.reason, map.url),
                result.status);
    }
    return count;
}

bool DownM3u8::fetch_again(const Segment &s, const QString &name, int fd)
{
    if (transfer) return transfer(s.url(), QStringLiteral("/proc/self/fd/%1").arg(fd)).ok();
    net::Request request(s.url());
    if (!s.range.whole()) {
        request.range_offset = s.range.offset;
        request.range_length = s.range.length;
    }
    for (int timed_out = 0; timed_out < 6;) {
        const net::Result r =
            session->fetch_to_file(request, fd, [this] { return !stop_requested; });
        if (r.outcome == net::Outcome::aborted || stop_requested) throw DownloadAborted();
        if (r.ok()) {
            try {
                accept_segment_reply(r, fd, name, s.range);
            } catch (const DownloadError &) {
                return false;
            }
            return true;
        }
        if (r.timed_out()) {
            ++timed_out;
            continue;
        }
        if (!no_connection(r)) return false;
        const LineWatch::Verdict verdict =
            line.wait_out(s.url(), [this] { return stop_requested; });
        if (verdict == LineWatch::Verdict::stopped) throw DownloadAborted();
        if (verdict != LineWatch::Verdict::back) return false;
    }
    return false;
}

int DownM3u8::check_down(const QString &url, const QString &filename, const ByteRange &range)
{
    const auto failure = [&url](const net::Result &r) {
        return DownloadError(failure_kind(r),
                             QStringLiteral("segment %1 failed: %2").arg(url, r.reason), r.status);
    };

    // Opened once: every attempt rewrites the same file, never a name that may have changed.
    const QFileInfo where(filename);
    const SafeDir folder = SafeDir::open_root(where.path(), false);
    const FileHandle file(folder.open_file(where.fileName(), O_RDWR, true));
    int count = 1;
    net::Result result = fetch_once(url, folder, where.fileName(), file.fd(), range);
    if (result.ok()) return 1;
    if (!result.timed_out()) throw failure(result);
    while (count <= 5) {
        result = fetch_once(url, folder, where.fileName(), file.fd(), range);
        if (result.ok()) return count;
        if (!result.timed_out()) throw failure(result);
        const QString line = count == 1 ? QStringLiteral("Reloading for %1 time")
                                        : QStringLiteral("Reloading for %1 times");
        console_line(line.arg(count));
        ++count;
    }
    return count;
}

QString DownM3u8::create_dir(const QString &path)
{
    return SafeDir::open_root(download_path).open_folder(path).path();
}

void DownM3u8::create_write_txt(const QString &path_file_name, const QString &subject)
{
    console_line(QStringLiteral("开始写入下载记录：\n") + subject);
    const QFileInfo where(path_file_name);
    SafeDir::open_root(where.path(), false)
        .append(where.fileName(), shown_text(subject).toUtf8() + '\n');
}

bool DownM3u8::exist_id(const QString &subject_id)
{
    const SafeDir root = SafeDir::open_root(download_path, false);
    if (root.kind(record_name) == SafeDir::Kind::absent) {
        root.create_file(record_name);
        return false;
    }
    return recorded(subject_id);
}

bool DownM3u8::recorded(const QString &subject_id) const
{
    const SafeDir root = SafeDir::open_root(download_path, false);
    if (root.kind(record_name) == SafeDir::Kind::absent) return false;
    // A damaged byte in one line must not hide every other lesson: decode leniently.
    const QString text = QString::fromUtf8(root.read_all(record_name));
    if (subject_id.isEmpty()) return true;
    // The record holds lines as shown_text made them.
    return text.contains(shown_text(subject_id), Qt::CaseSensitive);
}

int DownM3u8::start_ahead(const net::Request &request,
                          std::function<void(const net::Result &)> done)
{
    if (!session || stop_requested || transfer) return 0;
    net::Result refused;
    return session->start_fetch(request, std::move(done), {}, refused);
}

int DownM3u8::start_segment_ahead(const QString &url, qint64 cap,
                                  std::function<void(const net::Result &)> done)
{
    if (!session || !fetcher || stop_requested || transfer) return 0;
    net::Request request(url);
    request.one_connection = fetcher->hosts.is_http2(HostLimits::host_of(url));
    net::Result refused;
    return session->start_segment_fetch(request, cap, std::move(done), refused);
}

int DownM3u8::free_connections(const QString &url) const
{
    return fetcher ? fetcher->free_for(HostLimits::host_of(url)) : 0;
}

void DownM3u8::cancel_ahead(int id)
{
    if (session && id != 0) session->cancel(id);
}

void DownM3u8::down_message_box(QObject *obj, const QString &m3u8_url, const QString &subject_id,
                                const QString &subject_name, const QString &path)
{
    last_outcome = LessonOutcome::none;
    if (!exist_id(subject_id)) {
        fetch_with_room(m3u8_url, subject_id, subject_name, path);
        return;
    }

    bool skip = yes_to_all == 1;
    if (yes_to_all == 0) {
        const Dialogs::Unattended nobody(unattended ? dialogs : nullptr);
        // Without a dialog there is no answer, which counts like any other non-answer.
        const Dialogs::Answer answer =
            dialogs
                ? dialogs->warning_four(obj, QStringLiteral("提示"),
                                        QStringLiteral("课程【") + shown_text(subject_name) +
                                            QStringLiteral("】已下载。\n    点击【Yes】跳过下载。"))
                : Dialogs::Answer::other;
        // Nobody was there to answer: nobody will be for the next one either, so the
        // countdown's skip holds for the rest of the batch, as YesToAll does.
        if (answer == Dialogs::Answer::yes_to_all || answer == Dialogs::Answer::countdown)
            yes_to_all = 1;
        if (answer == Dialogs::Answer::no_to_all) yes_to_all = 2;
        skip = yes_to_all == 1 || answer == Dialogs::Answer::yes;
    }

    if (skip) {
        console_line(QStringLiteral("跳过已下载：") + subject_name);
        last_outcome = LessonOutcome::skipped;
        return;
    }
    console_line(QStringLiteral("重复下载：") + subject_name);
    fetch_with_room(m3u8_url, subject_id, subject_name, path);
}

void DownM3u8::fetch_again(const QString &m3u8_url, const QString &subject_id,
                           const QString &subject_name, const QString &path)
{
    last_outcome = LessonOutcome::none;
    console_line(QStringLiteral("重复下载：") + subject_name);
    fetch_with_room(m3u8_url, subject_id, subject_name, path);
}

void DownM3u8::fetch_with_room(const QString &m3u8_url, const QString &subject_id,
                               const QString &subject_name, const QString &path)
{
    const ScopedRoomHold hold(
        [this](qint64 needed, qint64 held_ms) { return wait_for_room(needed, held_ms); });
    QElapsedTimer held;  // since the lesson first met a full disk, over its new beginnings
    room_given_up = false;
    for (;;) {
        try {
            get_m3u8(m3u8_url, subject_id, subject_name, path);
            return;
        } catch (const DownloadError &e) {
            // Met where no write is held: the lesson begins again once there is room, its
            // whole segments kept.
            // A write that waited out the whole bound has had its wait.
            if (e.kind() != FailureKind::disk_full || room_given_up) throw;
            if (!held.isValid()) held.start();
            if (!wait_for_room(0, held.elapsed())) throw;
        }
    }
}

bool DownM3u8::wait_for_room(qint64 needed, qint64 held_ms)
{
    const net::Limits limits = net::limits();
    QElapsedTimer waited;
    waited.start();
    const auto tell = [this](qint64 ms) {
        if (on_disk_wait) on_disk_wait(ms);
    };
    bool room_again = false;
    while (!stop_requested && held_ms + waited.elapsed() < limits.disk_give_up_ms) {
        tell(held_ms + waited.elapsed());
        QEventLoop loop;
        QTimer tick;
        QElapsedTimer pause;
        pause.start();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (stop_requested || pause.elapsed() >= limits.disk_check_ms) loop.quit();
        });
        tick.start(int(qBound<qint64>(1, limits.disk_check_ms / 4, 50)));
        loop.exec();
        const qint64 now = free_space(download_path);
        if (now < 0 || now >= needed + room_margin_bytes) {
            room_again = true;
            break;
        }
    }
    tell(-1);
    if (stop_requested) throw DownloadAborted();
    if (!room_again) room_given_up = true;
    return room_again;
}

void DownM3u8::after_join(const SafeDir &grade, const QString &folder, const QString &file,
                          const QVector<Segment> &segments, const MediaFacts &checked)
{
    last_saved = {folder, file, false, QString()};
    double announced = 0;
    int marked = 0;
    for (const Segment &s : segments) {
        announced += s.duration;
        if (s.discontinuity) ++marked;
    }
    // The check read the lesson while it was joined; a conversion's reading of the packets
    // gives the same facts, mpegts then false.
    MediaFacts facts = checked;
    if (auto_mp4 && !stop_requested && facts.mpegts) convert_joined(grade, file, facts);
    last_saved.mpegts = facts.mpegts;
    if (!segments.isEmpty() && announced > 0) {
        last_saved.problem = whole_lesson_problem(facts, announced, marked);
        if (!last_saved.problem.isEmpty())
            console_line(QStringLiteral("检查文件：") + last_saved.problem);
    }
}

bool DownM3u8::convert_joined(const SafeDir &grade, const QString &file, MediaFacts &facts)
{
    // A lesson already saved stays saved: a stop or a failure here leaves it as joined.
    console_line(QStringLiteral("开始转换为通用 MP4 格式..."));
    try {
        const ConvertOutcome outcome = convert_to_mp4(
            grade, file,
            [this](double done) {
                if (on_convert) on_convert(done);
                pump();
                return !stop_requested;
            },
            convert_slice_ms, &facts);
        if (outcome == ConvertOutcome::converted) {
            console_line(QStringLiteral("转换完毕..."));
            return true;
        }
        console_line(QStringLiteral("转换已停止，文件保持原样。"));
    } catch (const DownloadError &e) {
        console_line(QStringLiteral("转换为 MP4 失败，文件保持原样：") + e.plain_reason());
    }
    return false;
}

bool DownM3u8::fetch_one_by_one(const QVector<Segment> &segments,
                                const std::function<QString(int)> &path_of,
                                const std::function<void(int, int)> &done,
                                const std::function<bool(int)> &kept)
{
    const int n = segments.size();
    for (int i = 0; i < n; ++i) {
        console_line(QStringLiteral("正在下载第%1个分段").arg(i + 1));
        if (kept(i)) {
            done(i + 1, n);
            continue;
        }
        const int result = check_down(segments[i].url(), path_of(i), segments[i].range);
        if (result <= 5) done(i + 1, n);
        QCoreApplication::processEvents();
        if (stop_requested) throw DownloadAborted();
        if (result > 5) return false;
    }
    return true;
}

void DownM3u8::get_m3u8(const QString &m3u8_url, const QString &subject_id,
                        const QString &subject_name, const QString &path)
{
    last_outcome = LessonOutcome::none;
    if (stop_requested) throw DownloadAborted();
    if (!session) session = std::make_unique<net::SegmentSession>();
    // The playlist and keys come over the segments' connections; a stop ends their wait too.
    QStringList http2_hosts;
    const auto fetch_text = [this, &http2_hosts](const QString &url) {
        const auto stopped = [this] { return stop_requested; };
        const std::optional<net::Result> ahead =
            fetched_ahead ? fetched_ahead(url) : std::optional<net::Result>();
        if (ahead && !stop_requested) line.answered();
        const net::Result r = ahead ? *ahead : try_until_settled(url, line, stopped, [&] {
            return session->fetch(url, [this] { return !stop_requested; });
        });
        if (r.outcome == net::Outcome::aborted || stop_requested) throw DownloadAborted();
        if (r.ok() && r.http2) http2_hosts << HostLimits::host_of(r.final_url);
        return r;
    };
    // A list of very many segments is read and checked in slices, the window served between.
    const auto serve = [this] {
        QCoreApplication::processEvents();
        if (stop_requested) throw DownloadAborted();
    };
    const QVector<Segment> segments = load_media_segments(m3u8_url, fetch_text, serve);
    if (!fetcher) fetcher = std::make_unique<SegmentFetcher>(*session);
    if (!transfer) fetcher->line = &line;
    // Its connection is known to carry streams: the segments need not wait for one answer.
    for (const QString &host : http2_hosts) fetcher->hosts.answered_over_http2(host);
    const StreamKeys keys = fetch_keys(
        segments, *fetcher,
        [this](int k, int n) {
            if (on_key) on_key(k, n);
        },
        stop_requested);
    const SafeDir root = SafeDir::open_root(download_path);
    const SafeDir cache = root.open_folder(QStringLiteral("cache"));
    const SafeDir grade = root.open_folder(grade_folder_name(path));
    prepare_cache(cache);
    KeptSegments::remove_expired(cache, net::limits().kept_cache_max_age_s);
    KeptSegments kept(
        cache, lesson_cache_folder_name(grade_folder_name(path), output_file_name(subject_name)),
        segments, keys, serve);
    kept.confirm(
        [&](int i, int fd) {
            return fetch_again(segments[i], cache_file_name(i + 1, segments[i].uri), fd);
        },
        serve);
    const SafeDir &lesson_cache = kept.folder();
    if (stop_requested) throw DownloadAborted();
    OutputFile::remove_stale(grade);
    check_tree(root, grade);
    OutputFile out(grade, output_file_name(subject_name));
    console_line(QStringLiteral("开始下载:\n") + subject_name);

    // A lesson that stops short keeps its cache folder for the next fetch.
    {
        fetch_init_sections(segments, lesson_cache);
        const int n = segments.size();
        const auto file_of = [&segments](int i) { return cache_file_name(i + 1, segments[i].uri); };
        qint64 bytes_done = 0;
        LessonJoin lesson_join(lesson_cache, segments, keys, out);
        const auto done = [&](int count_done, int count) {
            lesson_join.take(count_done);
            if (!on_segment) return;
            bytes_done += lesson_cache.file_size(file_of(count_done - 1));
            on_segment(count_done, count, bytes_done);
        };
        bool fetched = false;
        if (transfer) {
            fetched = fetch_one_by_one(
                segments,
                [&](int i) {
                    lesson_cache.create_file(file_of(i));
                    return lesson_cache.path_of(file_of(i));
                },
                [&](int count_done, int count) {
                    const int i = count_done - 1;
                    if (!kept.kept(i)) kept.record(i, lesson_cache.file_size(file_of(i)));
                    done(count_done, count);
                },
                [&kept](int i) { return kept.kept(i); });
        } else {
            // Each segment's file from its creation until it is judged; retries write into it.
            std::map<int, FileHandle> open_files;
            SegmentFetcher::Source source;
            source.count = n;
            source.item = [&](int i) {
                const Segment &s = segments[i];
                const auto open = open_files.find(i);
                const int fd = open == open_files.end() ? -1 : open->second.fd();
                SegmentFetcher::Item item{s.url(), fd, -1, -1};
                if (!s.range.whole()) {
                    item.range_offset = s.range.offset;
                    item.range_length = s.range.length;
                }
                return item;
            };
            source.prepare = [&](int i) { open_files[i] = lesson_cache.create_file(file_of(i)); };
            source.kept = [&kept](int i) { return kept.kept(i); };
            source.room = [this](qint64 held_ms) { return wait_for_room(0, held_ms); };
            source.last_started = [this] {
                if (on_last_started) on_last_started();
            };
            source.ahead = [&](int i, std::function<void(const net::Result *)> done,
                               std::optional<net::Result> &ready) {
                if (!segment_ahead || !segments[i].range.whole()) return 0;
                // The file stays open while the run holds the transfer.
                const auto into_file = [&open_files, i, done](const net::Result &r) {
                    const std::optional<net::Result> written = written_ahead(r, open_files[i].fd());
                    done(written ? &*written : nullptr);
                };
                const int id = segment_ahead(segments[i].url(), into_file, ready);
                if (ready) ready = written_ahead(*ready, open_files[i].fd());
                return id;
            };
            source.accept = [&](int i, const net::Result &r) {
                // Closed once judged, whatever the verdict: a long lesson holds few files open.
                const FileHandle file = std::move(open_files[i]);
                open_files.erase(i);
                accept_segment_reply(r, file.fd(), file_of(i), segments[i].range);
                kept.record(i, lesson_cache.file_size(file_of(i)));
            };
            fetched = fetcher->run(source, done, stop_requested) == SegmentFetcher::End::fetched;
        }
        if (!fetched) {
            console_line(QStringLiteral("下载失败\n开始删除已下载ts文件..."));
            create_write_txt(grade.path_of(log_name), subject_id + QStringLiteral("：下载失败"));
            kept.remove(pump);
            console_line(QStringLiteral("删除完成..."));
            last_outcome = LessonOutcome::timed_out;
            return;
        }

        console_line(QStringLiteral("分段下载完成\n开始合并文件\n"));
        lesson_join.finish(pump, stop_requested);
        console_line(QStringLiteral("合并文件完毕..."));
        after_join(grade, grade_folder_name(path), output_file_name(subject_name), segments,
                   lesson_join.facts());
        create_write_txt(root.path_of(record_name), subject_name + subject_id);
        console_line(QStringLiteral("开始删除缓存TS文件..."));
        kept.remove(pump);
        console_line(QStringLiteral("删除完成..."));
        last_outcome = LessonOutcome::downloaded;
    }
}
