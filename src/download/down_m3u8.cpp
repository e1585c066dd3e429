#include "download/down_m3u8.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include "download/console.h"
#include "download/download_error.h"
#include "download/names.h"
#include "download/playlist.h"
#include "download/segment_fetcher.h"

namespace {

// The join streams through this much at a time, never a whole segment.
constexpr int join_buffer_bytes = 256 * 1024;

// Unique per position, so two URIs that confine alike never share a file.
QString cache_name(int position, const QString &uri)
{
    return QString::number(position) + QLatin1Char('_') + confine_name(uri);
}

// The grade folder shares the root with the cache folder and the record: a grade name
// that confines to one of those would have its lessons emptied away or the record shadowed.
QString grade_folder_name(const QString &path)
{
    const QString name = confine_name(path);
    for (const char *taken : {"cache", "ydown.txt"})
        if (name.compare(QLatin1String(taken), Qt::CaseInsensitive) == 0)
            return QLatin1Char('_') + name;
    return name;
}

void empty_cache(const QString &cache)
{
    if (!QDir(cache).removeRecursively() || !QDir().mkpath(cache))
        throw DownloadError(QStringLiteral("cannot empty the cache folder %1").arg(cache));
}

void empty_cache_quietly(const QString &cache)
{
    QDir(cache).removeRecursively();
    QDir().mkpath(cache);
}

void join(const QStringList &files, const QString &target, const bool &stop_requested)
{
    // Written beside the target and renamed over it only when whole.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw DownloadError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    QByteArray buffer(join_buffer_bytes, Qt::Uninitialized);
    for (const QString &name : files) {
        QFile in(name);
        if (!in.open(QIODevice::ReadOnly))
            throw DownloadError(QStringLiteral("cannot read %1: %2").arg(name, in.errorString()));
        for (;;) {
            const qint64 got = in.read(buffer.data(), buffer.size());
            if (got < 0)
                throw DownloadError(
                    QStringLiteral("cannot read %1: %2").arg(name, in.errorString()));
            if (got == 0) break;
            if (out.write(buffer.constData(), got) != got)
                throw DownloadError(
                    QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        }
        QCoreApplication::processEvents();
        if (stop_requested) throw DownloadAborted();
    }
    if (!out.commit())
        throw DownloadError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
}

}  // namespace

DownM3u8::DownM3u8(const QString &download_path, Dialogs *dialogs)
    : download_path(download_path), dialogs(dialogs)
{
}

DownM3u8::~DownM3u8() = default;

void DownM3u8::abort()
{
    stop_requested = true;
    // Whatever is in flight ends now; the waiting code then throws DownloadAborted.
    if (session) session->abort_all();
}

net::Result DownM3u8::fetch_once(const QString &url, const QString &path)
{
    if (stop_requested) throw DownloadAborted();
    net::Result result;
    if (transfer) {
        result = transfer(url, path);
    } else {
        if (!session) session = std::make_unique<net::SegmentSession>();
        // The wait runs the event loop itself; the pump only notices a stop.
        result = session->fetch_to_file(url, path, [this] { return !stop_requested; });
    }
    if (result.outcome == net::Outcome::aborted || stop_requested) throw DownloadAborted();
    return result;
}

int DownM3u8::check_down(const QString &url, const QString &filename)
{
    const auto failure = [&url](const net::Result &r) {
        return DownloadError(QStringLiteral("segment %1 failed: %2").arg(url, r.reason));
    };

    int count = 1;
    net::Result result = fetch_once(url, filename);
    if (result.ok()) return 1;
    if (!result.timed_out()) throw failure(result);
    while (count <= 5) {
        result = fetch_once(url, filename);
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
    const QString full = download_path + QLatin1Char('/') + path;
    if (!QFileInfo::exists(full) && !QDir().mkpath(full))
        throw DownloadError(QStringLiteral("cannot create the folder %1").arg(full));
    return full;
}

void DownM3u8::create_write_txt(const QString &path_file_name, const QString &subject)
{
    console_line(QStringLiteral("开始写入下载记录：\n") + subject);
    QFile file(path_file_name);
    const QByteArray line = subject.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() ||
        !file.flush())
        throw DownloadError(
            QStringLiteral("cannot write %1: %2").arg(path_file_name, file.errorString()));
    file.close();
}

bool DownM3u8::exist_id(const QString &subject_id)
{
    const QString record = download_path + QStringLiteral("/ydown.txt");
    QFile file(record);
    if (!QFileInfo::exists(record)) {
        if (!file.open(QIODevice::WriteOnly))
            throw DownloadError(
                QStringLiteral("cannot create %1: %2").arg(record, file.errorString()));
        file.close();
        return false;
    }
    if (!file.open(QIODevice::ReadOnly))
        throw DownloadError(QStringLiteral("cannot read %1: %2").arg(record, file.errorString()));
    // A damaged byte in one line must not hide every other lesson: decode leniently.
    const QString text = QString::fromUtf8(file.readAll());
    if (subject_id.isEmpty()) return true;
    return text.contains(subject_id, Qt::CaseSensitive);
}

void DownM3u8::down_message_box(QObject *obj, const QString &m3u8_url, const QString &subject_id,
                                const QString &subject_name, const QString &path)
{
    last_outcome = LessonOutcome::none;
    if (!exist_id(subject_id)) {
        get_m3u8(m3u8_url, subject_id, subject_name, path);
        return;
    }

    bool skip = yes_to_all == 1;
    if (yes_to_all == 0) {
        // Without a dialog there is no answer, which counts like any other non-answer.
        const Dialogs::Answer answer =
            dialogs
                ? dialogs->warning_four(obj, QStringLiteral("提示"),
                                        QStringLiteral("课程【") + subject_name +
                                            QStringLiteral("】已下载。\n    点击【Yes】跳过下载。"))
                : Dialogs::Answer::other;
        if (answer == Dialogs::Answer::yes_to_all) yes_to_all = 1;
        if (answer == Dialogs::Answer::no_to_all) yes_to_all = 2;
        skip = answer == Dialogs::Answer::yes_to_all || answer == Dialogs::Answer::yes;
    }

    if (skip) {
        console_line(QStringLiteral("跳过已下载：") + subject_name);
        last_outcome = LessonOutcome::skipped;
        return;
    }
    console_line(QStringLiteral("重复下载：") + subject_name);
    get_m3u8(m3u8_url, subject_id, subject_name, path);
}

bool DownM3u8::fetch_one_by_one(const QStringList &urls, const QStringList &files)
{
    const int n = urls.size();
    for (int i = 0; i < n; ++i) {
        console_line(QStringLiteral("正在下载第%1个分段").arg(i + 1));
        const int result = check_down(urls[i], files[i]);
        if (result <= 5 && on_segment) on_segment(i + 1, n);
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
    // The playlist comes over the segments' connection: one connection per lesson.
    const QVector<Segment> segments = load_media_segments(
        m3u8_url, [this](const QString &url) {
            net::Result r = session->fetch(url, [this] { return !stop_requested; });
            if (r.outcome == net::Outcome::aborted || stop_requested) throw DownloadAborted();
            return r;
        });
    const QString cache = create_dir(QStringLiteral("cache"));
    const QString grade = create_dir(grade_folder_name(path));
    console_line(QStringLiteral("开始下载:\n") + subject_name);

    try {
        QStringList files, urls;
        QVector<SegmentFetcher::Item> items;
        for (int p = 1; p <= segments.size(); ++p) {
            const Segment &segment = segments[p - 1];
            files.append(cache + QLatin1Char('/') + cache_name(p, segment.uri));
            urls.append(segment.url);
            items.append({segment.url, files.last(), -1, -1});
        }
        bool fetched = false;
        if (transfer) {
            fetched = fetch_one_by_one(urls, files);
        } else {
            if (!fetcher) fetcher = std::make_unique<SegmentFetcher>(*session);
            fetched = fetcher->run(items, on_segment, stop_requested) ==
                      SegmentFetcher::End::fetched;
        }
        if (!fetched) {
            console_line(QStringLiteral("下载失败\n开始删除已下载ts文件..."));
            create_write_txt(grade + QStringLiteral("/log.txt"),
                             subject_id + QStringLiteral("：下载失败"));
            empty_cache(cache);
            console_line(QStringLiteral("删除完成..."));
            last_outcome = LessonOutcome::timed_out;
            return;
        }

        console_line(QStringLiteral("分段下载完成\n开始合并文件\n"));
        join(files, grade + QLatin1Char('/') + confine_name(subject_name) + QStringLiteral(".mp4"),
             stop_requested);
        console_line(QStringLiteral("合并文件完毕..."));
        create_write_txt(download_path + QStringLiteral("/ydown.txt"), subject_name + subject_id);
        console_line(QStringLiteral("开始删除缓存TS文件..."));
        empty_cache(cache);
        console_line(QStringLiteral("删除完成..."));
        last_outcome = LessonOutcome::downloaded;
    } catch (...) {
        // Whatever ended the lesson, its segments are of no further use.
        empty_cache_quietly(cache);
        throw;
    }
}
