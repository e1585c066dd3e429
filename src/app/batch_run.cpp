#include "app/batch_run.h"

#include <QDir>

#include "app/app_settings.h"
#include "app/demo_launcher.h"
#include "app/lesson_ahead.h"
#include "app/main_korvane.h"
#include "app/texts.h"
#include "base/download_error.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "download/line_watch.h"
#include "download/try_again.h"
#include "net/limits.h"
#include "site/course_site.h"
#include "site/page_fetch.h"
#include "tree/folder_check.h"
#include "tree/names.h"

namespace {

DownloadError as_download_error(const std::exception &e)
{
    if (const auto *d = dynamic_cast<const DownloadError *>(&e)) return *d;
    return DownloadError(FailureKind::other, QString::fromUtf8(e.what()));
}

const QString stop_text = QStringLiteral("停止下载");

}  // namespace

BatchRun::BatchRun(MainKorvane &window, DownM3u8 &downloader, QObject *asker,
                   QVector<SelectedLesson> lessons)
    : w(window),
      downloader(downloader),
      asker(asker),
      lessons(std::move(lessons)),
      root(downloader.download_path),
      ahead(std::make_unique<LessonAhead>(downloader)),
      further(std::make_unique<LessonAhead>(downloader))
{
    ahead->beside = further.get();
    further->beside = ahead.get();
    ahead->on_whole = further->on_whole = [this] { look_further(); };
    clock.start();
    // Nobody may be there to answer the batch's own boxes: they do not wait for ever.
    downloader.unattended = true;
    downloader.auto_mp4 = AppSettings().auto_mp4();
}

BatchRun::~BatchRun() { unwire(); }

void BatchRun::run()
{
    for (int i = 0; i < lessons.size(); ++i) {
        switch (run_lesson(i)) {
            case Next::go_on:
                break;
            case Next::stop_here:
                stopped(i);
                return;
            case Next::stop_after:
                stopped(i + 1);
                return;
        }
    }
    unwire();
    w.show_summary(tally, root, folders);
}

BatchRun::Next BatchRun::run_lesson(int i)
{
    const SelectedLesson &lesson = lessons[i];
    if (!w.dict_subject.still_selected(lesson)) return Next::go_on;
    if (downloader.aborted() || (i > 0 && folder_failed())) return Next::stop_here;
    current = i;
    // What was fetched ahead was for a lesson no longer in the list.
    if (ahead->lesson() != i) {
        ahead->drop();
        std::swap(ahead, further);
        if (ahead->lesson() != i) ahead->drop();
    }
    const int position = i + 1;
    const QString lead = QStringLiteral("正在下载 %1/%2").arg(position).arg(lessons.size());
    // The first line of the batch says where it writes.
    const QString folder = tally.downloaded + tally.skipped + tally.failed == 0 ? root : QString();
    w.show_opening(lead, folder);
    w.mark_fetching(lesson.serial, true);
    w.progress_clock.invalidate();
    progress = LessonProgress();
    progress.position = position;
    progress.count = int(lessons.size());
    progress.arrived_before = downloader.bytes_arrived();
    so_far.began = clock.elapsed();
    so_far.later = 0;
    for (int j = i + 1; j < lessons.size(); ++j)
        if (w.dict_subject.still_selected(lessons[j])) ++so_far.later;
    wire(i, lead, folder);
    try {
        fetch(i);
        w.mark_fetching(lesson.serial, false);
        take_outcome(lesson);
    } catch (const DownloadAborted &) {
        return Next::stop_here;
    } catch (const std::exception &e) {
        if (take_failure(lesson, e)) return Next::stop_after;
    }
    return downloader.aborted() ? Next::stop_after : Next::go_on;
}

void BatchRun::wire(int i, const QString &lead, const QString &folder)
{
    const SelectedLesson &lesson = lessons[i];
    const int position = i + 1;
    const int count = int(lessons.size());
    MainKorvane *window = &w;
    const auto opening = [window, lead, folder] { window->show_opening(lead, folder); };
    downloader.on_segment = [this, &lesson, position, count](int segment, int segments,
                                                             qint64 bytes) {
        w.show_progress(lesson.serial, position, count, segment, segments, bytes);
    };
    downloader.on_convert = [this, &lesson, lead](double done) {
        w.show_convert_progress(lesson.serial, lead + QStringLiteral(" · 正在转换为 MP4"), done);
    };
    downloader.on_key = [this, lead](int key, int keys) {
        w.set_status(lead + QStringLiteral(" · 正在获取密钥 %1/%2").arg(key).arg(keys), true);
    };
    downloader.line.on_wait = [this, opening](qint64 waited_ms) {
        held = waited_ms >= 0;
        if (!held) hold_said.clear();
        if (held) {
            show_hold(
                QStringLiteral("网络中断，等待恢复…（已等待 %1 分钟）").arg(waited_ms / 60000));
        } else if (progress.segments > 0) {
            w.show_lesson_status();
        } else {
            opening();
        }
    };
    downloader.on_last_started = [this, i] { look_ahead(i); };
    downloader.fetched_ahead = [this, i](const QString &url) {
        return ahead->lesson() == i ? ahead->take_list(url) : std::optional<net::Result>();
    };
    downloader.segment_ahead = [this, i](const QString &url,
                                         std::function<void(const net::Result &)> done,
                                         std::optional<net::Result> &ready) {
        return ahead->lesson() == i ? ahead->take_segment(url, std::move(done), ready) : 0;
    };
    downloader.on_disk_wait = [this, opening](qint64 waited_ms) {
        held = waited_ms >= 0;
        if (!held) hold_said.clear();
        if (held)
            show_hold(QStringLiteral("磁盘空间不足：请腾出空间，腾出后自动继续（%1）")
                          .arg(MainKorvane::display_path(root)));
        else
            opening();
    };
}

void BatchRun::show_hold(const QString &text)
{
    // A hold is shown again each second: announced at once when what it says changes, and
    // like progress while it says the same.
    const bool same = text == hold_said;
    hold_said = text;
    w.set_status(text, same);
    if (!same) w.announce_clock.start();
}

void BatchRun::unwire()
{
    downloader.on_segment = nullptr;
    downloader.on_convert = nullptr;
    downloader.on_key = nullptr;
    downloader.line.on_wait = nullptr;
    downloader.on_disk_wait = nullptr;
    downloader.on_last_started = nullptr;
    downloader.fetched_ahead = nullptr;
    downloader.segment_ahead = nullptr;
    ahead->drop();
    further->drop();
    held = false;
}

void BatchRun::fetch(int i)
{
    const SelectedLesson &lesson = lessons[i];
    const std::optional<QString> page_url =
        site::site_url(lesson.site.isEmpty() ? site::base_url() : lesson.site, lesson.path);
    if (!page_url)
        throw DownloadError(
            FailureKind::off_site,
            QStringLiteral("lesson address leaves the course site: ") + lesson.path);
    long status = 0;
    const std::unique_ptr<site::HtmlDocument> page = fetch_page(i, *page_url, &status);
    if (downloader.aborted()) throw DownloadAborted();
    const std::optional<QString> stream = site::stream_address(*page);
    if (!stream && (status < 200 || status >= 300))
        throw DownloadError(FailureKind::http_status,
                            QStringLiteral("lesson page %1: HTTP %2").arg(*page_url).arg(status),
                            status);
    if (!stream)
        throw DownloadError(FailureKind::no_player,
                            QStringLiteral("no stream address in %1").arg(*page_url));
    downloader.last_outcome = LessonOutcome::none;
    const QString id = MainKorvane::lesson_id(lesson.path);
    // The grade it was added under, as its file name says, whatever is chosen now.
    if (w.fetch_again.contains(lesson.serial))
        downloader.fetch_again(*stream, id, lesson.file_name, lesson.grade);
    else
        downloader.down_message_box(asker, *stream, id, lesson.file_name, lesson.grade);
}

std::unique_ptr<site::HtmlDocument> BatchRun::fetch_page(int i, const QString &url, long *status)
{
    std::unique_ptr<site::HtmlDocument> page = ahead->take_page(i, url, status);
    if (page) {
        downloader.line.answered();
        return page;
    }
    bool transfer_failed = false;
    DownM3u8 *d = &downloader;
    const net::Result r = try_until_settled(
        url, downloader.line, [d] { return d->aborted(); },
        [&] {
            transfer_failed = false;
            try {
                page = w.get_html(url, status);
            } catch (const site::PageError &e) {
                if (e.unreadable_page()) throw DownloadError(FailureKind::stated, e.reason());
                transfer_failed = true;
                return e.result();
            }
            // An error page with the player on it is as good as any.
            net::Result answered;
            answered.outcome = net::Outcome::ok;
            answered.status = *status;
            if (is_server_error(*status) && !site::stream_address(*page)) {
                answered.outcome = net::Outcome::failed;
                answered.reason = QStringLiteral("HTTP %1").arg(*status);
            }
            return answered;
        });
    if (r.outcome == net::Outcome::aborted || downloader.aborted()) throw DownloadAborted();
    if (transfer_failed)
        throw DownloadError(failure_kind(r),
                            QStringLiteral("lesson page %1: %2").arg(url, r.reason), r.status);
    return page;
}

void BatchRun::look_ahead(int i)
{
    const int next = next_selected(i);
    if (next < 0) return;
    // The lesson after it may be on its way already.
    if (further->lesson() == next) {
        ahead->drop();
        std::swap(ahead, further);
        look_further();
        return;
    }
    const std::optional<QString> page_url = page_ahead(next);
    if (page_url) ahead->start(next, *page_url);
}

void BatchRun::look_further()
{
    if (!ahead->whole()) return;
    const int next = next_selected(ahead->lesson());
    if (next < 0 || further->lesson() == next) return;
    const std::optional<QString> page_url = page_ahead(next);
    if (page_url) further->start(next, *page_url);
}

int BatchRun::next_selected(int i) const
{
    int next = i + 1;
    while (next < lessons.size() && !w.dict_subject.still_selected(lessons[next])) ++next;
    return next < lessons.size() ? next : -1;
}

std::optional<QString> BatchRun::page_ahead(int next)
{
    if (!net::limits().next_lesson_ahead || downloader.aborted()) return std::nullopt;
    const SelectedLesson &lesson = lessons[next];
    // A lesson the record holds asks its question first: it is not begun before its turn,
    // nor one that a record line still to be written before it will name.
    if (!w.fetch_again.contains(lesson.serial)) {
        const QString id = MainKorvane::lesson_id(lesson.path);
        try {
            if (id.isEmpty() || downloader.recorded(id)) return std::nullopt;
            for (int j = current; j < next; ++j) {
                const QString line = lessons[j].file_name + MainKorvane::lesson_id(lessons[j].path);
                if (shown_text(line).contains(shown_text(id))) return std::nullopt;
            }
        } catch (const std::exception &) {
            return std::nullopt;  // the lesson finds out in turn what is wrong with the record
        }
    }
    const std::optional<QString> page_url =
        site::site_url(lesson.site.isEmpty() ? site::base_url() : lesson.site, lesson.path);
    if (!page_url) return std::nullopt;
    // The window looks for a demo site it did not start itself before each page.
    DemoLauncher &demo = w.demo_site();
    if (page_url->startsWith(demo.address() + QLatin1Char('/')) && !demo.running())
        return std::nullopt;
    return page_url;
}

void BatchRun::take_outcome(const SelectedLesson &lesson)
{
    const QString &grade = lesson.grade;
    switch (downloader.last_outcome) {
        case LessonOutcome::skipped:
            w.finished_rows << lesson.serial;
            w.save_rows();
            ++tally.skipped;
            w.mark_row(lesson.serial, MainKorvane::RowOutcome::skipped);
            if (w.note_on_disk(lesson, root) && !folders.contains(grade)) folders << grade;
            break;
        case LessonOutcome::timed_out: {
            ++tally.failed;
            w.failed_lessons << lesson;
            const QString reason =
                failure_reason(FailureKind::timeout) + QStringLiteral("，已重试多次");
            w.mark_row(lesson.serial, MainKorvane::RowOutcome::failed, reason);
            w.announce_failure(lesson.name, reason);
            break;
        }
        default:
            w.finished_rows << lesson.serial;
            w.save_rows();
            ++so_far.lessons;
            so_far.bytes += progress.bytes;
            so_far.ms += clock.elapsed() - so_far.began;
            w.note_saved(lesson.serial, root, tally);
            if (!folders.contains(grade)) folders << grade;
    }
}

bool BatchRun::take_failure(const SelectedLesson &lesson, const std::exception &e)
{
    const DownloadError error = as_download_error(e);
    ++tally.failed;
    w.failed_lessons << lesson;
    w.mark_fetching(lesson.serial, false);
    w.mark_row(lesson.serial, MainKorvane::RowOutcome::failed, error.plain_reason());
    if (folder_failed()) return true;
    w.announce_failure(lesson.name, error.plain_reason());
    // A reason already written for people has no detail worth a second look.
    const QString detail = error.reason() == error.plain_reason() ? QString() : error.reason();
    const QString text = QStringLiteral("抱歉没找到下载链接。");
    // A box that comes up after a night's batch must say which lesson it is about.
    const QString which = QStringLiteral("课程【%1】：%2").arg(lesson.name, error.plain_reason());
    const Dialogs::Unattended nobody(w.dialogs);
    // A site out of reach fails every lesson after this one too: offer to stop here.
    if (error.kind() == FailureKind::network || error.kind() == FailureKind::timeout) {
        if (w.dialogs->information_or(asker, tip_title, text, which, detail, stop_text))
            downloader.abort();
    } else {
        w.dialogs->information_detailed(asker, tip_title, text, which, detail);
    }
    return false;
}

bool BatchRun::folder_failed()
{
    const QString problem = download_folder_problem(root, false);
    if (problem.isEmpty()) return false;
    console_line(QStringLiteral("下载文件夹无法写入：") + problem);
    // The batch has stopped: the box's answer only closes it.
    const Dialogs::Unattended nobody(w.dialogs, Dialogs::Then::closes);
    w.dialogs->information(asker, tip_title,
                           QStringLiteral("下载文件夹无法再写入：%1\n%2。\n下载已停止。")
                               .arg(QDir::toNativeSeparators(root), problem));
    return true;
}

void BatchRun::stopped(int first)
{
    console_line(QStringLiteral("下载已停止。"));
    w.mark_fetching(lessons[first < lessons.size() ? first : lessons.size() - 1].serial, false);
    int not_reached = 0;
    for (int j = first; j < lessons.size(); ++j) {
        if (!w.dict_subject.still_selected(lessons[j])) continue;
        ++not_reached;
        w.mark_row(lessons[j].serial, MainKorvane::RowOutcome::not_reached);
    }
    unwire();
    w.show_stopped(tally, not_reached, root, folders);
}
