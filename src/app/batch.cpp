#include "app/main_korvane.h"
#include "app/texts.h"

#include "download/console.h"
#include "download/download_error.h"
#include "site/course_site.h"
#include "site/page_fetch.h"

#include <QBrush>
#include <QCloseEvent>
#include <QDir>
#include <QPushButton>
#include <QUrl>

namespace {

// Keeps the start button disabled while a batch runs, however the batch ends.
class BatchGuard {
public:
    BatchGuard(bool &flag, QPushButton *button) : flag(flag), button(button)
    {
        flag = true;
        button->setEnabled(false);
    }
    ~BatchGuard()
    {
        flag = false;
        button->setEnabled(true);
    }

private:
    bool &flag;
    QPushButton *button;
};

QString reason_of(const std::exception &e)
{
    if (const auto *d = dynamic_cast<const DownloadError *>(&e))
        return d->reason();
    return QString::fromUtf8(e.what());
}

}  // namespace

void MainKorvane::download()
{
    if (running || navigating)
        return;
    QObject *obj = sender() ? sender() : btn_down;
    if (tableWidget->rowCount() == 0) {
        dialogs->information(obj, tip_title, QStringLiteral("没有课程可下载，请添加。"));
        return;
    }
    if (!QDir().mkpath(download_path)) {
        dialogs->information(obj, tip_title,
                             QStringLiteral("无法创建下载文件夹：%1\n请在“保存地址”中另选一个文件夹。")
                                 .arg(download_path));
        return;
    }
    d = std::make_unique<DownM3u8>(download_path, dialogs);
    run_batch(obj);
}

void MainKorvane::run_batch(QObject *obj)
{
    BatchGuard guard(running, btn_down);
    DownM3u8 *downloader = d.get();
    const QString root = downloader->download_path;
    // The lessons selected now; later changes wait for the next batch.
    const QVector<SelectedLesson> lessons = dict_subject.lessons();
    Tally tally;
    for (int i = 0; i < lessons.size(); ++i) {
        const SelectedLesson &lesson = lessons[i];
        if (!dict_subject.still_selected(lesson))
            continue;
        const int position = i + 1;
        show_progress(position, lessons.size(), lesson.file_name, 0, 0);
        progress_clock.start();
        downloader->on_segment = [&, position](int segment, int segments) {
            if (progress_clock.elapsed() < 250 && segment < segments)
                return;
            progress_clock.restart();
            show_progress(position, lessons.size(), lesson.file_name, segment, segments);
        };
        const QString id = lesson_id(lesson.path);
        try {
            const std::optional<QString> page_url = site::site_url(site::base_url(), lesson.path);
            if (!page_url)
                throw DownloadError(QStringLiteral("课程地址不在课程网站上：") + lesson.path);
            std::unique_ptr<site::HtmlDocument> page;
            try {
                page = get_html(*page_url);
            } catch (const site::PageError &e) {
                if (e.cancelled() || downloader->aborted())
                    throw DownloadAborted();
                throw DownloadError(QStringLiteral("课程页面打不开：") + e.reason());
            }
            const std::optional<QString> stream = site::stream_address(*page);
            if (!stream)
                throw DownloadError(QStringLiteral("课程页面中没有播放地址"));
            downloader->last_outcome = LessonOutcome::none;
            downloader->down_message_box(obj, *stream, id, lesson.file_name, grade_name);
            switch (downloader->last_outcome) {
            case LessonOutcome::skipped:
                ++tally.skipped;
                mark_row(lesson.name, RowOutcome::skipped);
                break;
            case LessonOutcome::timed_out:
                ++tally.failed;
                mark_row(lesson.name, RowOutcome::failed, QStringLiteral("网络超时，已重试多次"));
                break;
            default:
                ++tally.downloaded;
                mark_row(lesson.name, RowOutcome::downloaded);
            }
        } catch (const DownloadAborted &) {
            console_line(QStringLiteral("下载已停止。"));
            return;
        } catch (const std::exception &e) {
            ++tally.failed;
            mark_row(lesson.name, RowOutcome::failed, reason_of(e));
            dialogs->information(obj, tip_title, QStringLiteral("抱歉没找到下载链接。"));
        }
        if (downloader->aborted()) {
            console_line(QStringLiteral("下载已停止。"));
            return;
        }
    }
    downloader->on_segment = nullptr;
    show_summary(tally, root);
}

void MainKorvane::show_progress(int position, int count, const QString &file_name, int segment,
                                int segments)
{
    QString text = QStringLiteral("正在下载 %1/%2：%3").arg(position).arg(count).arg(file_name);
    if (segments > 0)
        text += QStringLiteral("（第 %1/%2 个分段）").arg(segment).arg(segments);
    label->setText(text.toHtmlEscaped());
}

void MainKorvane::mark_row(const QString &lesson_name, RowOutcome outcome, const QString &reason)
{
    const int row = row_of_lesson(lesson_name);
    if (row < 0)
        return;
    QString note;
    QColor colour;
    switch (outcome) {
    case RowOutcome::downloaded:
        note = QStringLiteral("已下载");
        colour = QColor(0, 128, 0);
        break;
    case RowOutcome::skipped:
        note = QStringLiteral("已跳过（以前下载过）");
        colour = QColor(110, 110, 110);
        break;
    case RowOutcome::failed:
        note = QStringLiteral("下载失败：") + reason;
        colour = QColor(200, 0, 0);
        break;
    }
    for (int c = 1; c < tableWidget->columnCount(); ++c) {
        if (QTableWidgetItem *item = tableWidget->item(row, c)) {
            item->setToolTip(note);
            item->setForeground(QBrush(colour));
        }
    }
}

void MainKorvane::show_summary(const Tally &tally, const QString &root)
{
    const QString folder = QDir::toNativeSeparators(root).toHtmlEscaped();
    const QString href = QUrl::fromLocalFile(root).toString(QUrl::FullyEncoded).toHtmlEscaped();
    label->setText(QStringLiteral("下载结束：已下载 %1 个，跳过 %2 个，失败 %3 个。文件在 "
                                  "<a href=\"%4\">%5</a>")
                       .arg(tally.downloaded)
                       .arg(tally.skipped)
                       .arg(tally.failed)
                       .arg(href, folder));
}

void MainKorvane::closeEvent(QCloseEvent *event)
{
    if (!running || !d) {
        // A page on its way is of no use to a closed window.
        net::cancel_page_fetches();
        QMainWindow::closeEvent(event);
        return;
    }
    if (!dialogs->warning_yes_no(this, tip_title,
                                 QStringLiteral("正在下载课程。\n要停止下载并退出吗？"))) {
        event->ignore();
        return;
    }
    d->abort();
    net::cancel_page_fetches();
    QMainWindow::closeEvent(event);
}
