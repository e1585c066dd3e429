#include <QBrush>
#include <QCloseEvent>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app/app_settings.h"
#include "app/batch_run.h"
#include "app/desktop_session.h"
#include "app/main_korvane.h"
#include "app/texts.h"
#include "app/transfer_rate.h"
#include "base/download_error.h"
#include "download/console.h"
#include "download/line_watch.h"
#include "download/try_again.h"
#include "site/course_site.h"
#include "site/page_fetch.h"
#include "tree/folder_check.h"
#include "tree/names.h"
#include "tree/safe_dir.h"
#include "ui/accessible_table.h"
#include "ui/progress_delegate.h"

namespace {

const QString start_text = QStringLiteral("开始下载");
const QString stop_text = QStringLiteral("停止下载");

// While a batch runs the start button stops it, however the batch ends.
class BatchGuard {
public:
    BatchGuard(bool &flag, QPushButton *button) : flag(flag), button(button)
    {
        flag = true;
        button->setText(stop_text);
    }
    ~BatchGuard()
    {
        flag = false;
        button->setText(start_text);
    }

private:
    // A reference to the caller's own flag, so clearing it in the destructor is seen by whoever
    // tests it. The destructor runs on each return from run_batch and also when an exception
    // leaves it.
    bool &flag;
    QPushButton *button;
};

const QString folder_text = QStringLiteral("文件在 ");

// What a batch asks of the download folder's disk before it starts.
constexpr qint64 min_free_bytes = 100LL * 1024 * 1024;

// A progress line at most four times a second, and always for a lesson's last segment.
constexpr qint64 progress_interval_ms = 250;

// A row's outcome as it is heard, kept on its lesson cell while progress is told instead.
constexpr int outcome_role = Qt::UserRole + 20;

}  // namespace

void MainKorvane::download()
{
    if (running) {
        ask_stop();
        return;
    }
    // A page still on its way decides what the table and the folder hold: wait for it.
    if (navigating) {
        refuse_during_load();
        return;
    }
    // Nor does a batch begin with half of what is being added.
    if (adding_lessons()) {
        set_status(QStringLiteral("正在添加课程：添加完成或停止后再开始下载。"));
        return;
    }
    QObject *obj = sender() ? sender() : btn_down;
    if (tableWidget->rowCount() == 0) {
        dialogs->information(obj, tip_title, QStringLiteral("没有课程可下载，请添加。"));
        return;
    }
    // Told once, before the first lesson, rather than by every lesson of the batch.
    const QString problem = download_folder_problem(download_path, true, min_free_bytes);
    if (!problem.isEmpty()) {
        dialogs->information(obj, tip_title,
                             QStringLiteral("无法使用下载文件夹：%1\n%2。\n"
                                            "请在“保存地址”中另选一个文件夹，或解决后再开始下载。")
                                 .arg(QDir::toNativeSeparators(download_path), problem));
        return;
    }
    const QString hazard = root_hazard(download_path);
    if (!hazard.isEmpty()) {
        dialogs->information(obj, tip_title, hazard);
        return;
    }
    d = std::make_unique<DownM3u8>(download_path, dialogs);
    run_batch(obj, dict_subject.lessons());
    if (kept) kept->write_now();
}

void MainKorvane::retry_failed()
{
    if (running || navigating) return;
    QVector<SelectedLesson> again;
    for (const SelectedLesson &lesson : failed_lessons)
        if (dict_subject.still_selected(lesson)) again << lesson;
    if (again.isEmpty()) {
        set_status(QStringLiteral("失败的课程已不在列表中。"));
        return;
    }
    if (!QDir().mkpath(download_path) || !root_hazard(download_path).isEmpty()) {
        // The start button says why.
        download();
        return;
    }
    d = std::make_unique<DownM3u8>(download_path, dialogs);
    // A lesson found incomplete is in the record: fetched again without asking.
    for (const SelectedLesson &lesson : again)
        if (incomplete_rows.contains(lesson.serial)) fetch_again << lesson.serial;
    run_batch(btn_down, again);
    fetch_again.clear();
    if (kept) kept->write_now();
}

// asking_stop is set while a question is open, so a second click does not stack another dialog on
// the first. A conversion is stopped through stop_converting alone; a download through the
// downloader's abort().
void MainKorvane::ask_stop()
{
    if (converting_now && !asking_stop) {
        asking_stop = true;
        const bool yes =
            dialogs->warning_yes_no_safe(btn_down, tip_title, QStringLiteral("要停止转换吗？"));
        asking_stop = false;
        if (yes) stop_converting = true;
        return;
    }
    if (asking_stop || !running || !d) return;
    asking_stop = true;
    const bool yes =
        dialogs->warning_yes_no_safe(btn_down, tip_title, QStringLiteral("要停止下载吗？"));
    asking_stop = false;
    // The batch may have ended while the question was open.
    if (yes && running && d) d->abort();
}

void MainKorvane::run_batch(QObject *obj, const QVector<SelectedLesson> lessons)
{
    BatchGuard guard(running, btn_down);
    // Nobody may be watching: the machine is not to sleep under the batch.
    const StayAwake awake(QStringLiteral("正在下载课程"));
    failed_lessons.clear();
    saved_ts.clear();
    announce_clock.invalidate();
    batch = std::make_unique<BatchRun>(*this, *d, obj, lessons);
    if (!speed_clock) {
        speed_clock = new QTimer(this);
        connect(speed_clock, &QTimer::timeout, this, &MainKorvane::sample_speed);
    }
    speed_clock->start(int(progress_interval_ms));
    struct Done {
        QTimer *clock;
        std::unique_ptr<BatchRun> &batch;
        ~Done()
        {
            clock->stop();
            batch.reset();
        }
    } done{speed_clock, batch};
    batch->run();
}

void MainKorvane::show_progress(quint64 serial, int position, int count, int segment, int segments,
                                qint64 bytes)
{
    if (!batch) return;
    BatchRun::LessonProgress &p = batch->progress;
    p.lesson = serial;
    p.position = position;
    p.count = count;
    p.segment = segment;
    p.segments = segments;
    p.bytes = bytes;
    const bool last = segment >= segments;
    if (batch->held) return;
    if (progress_clock.isValid() && progress_clock.elapsed() < progress_interval_ms && !last)
        return;
    show_lesson_status();
}

void MainKorvane::sample_speed()
{
    if (!running || !d || !batch) return;
    batch->rate.add(batch->clock.elapsed(), d->bytes_arrived());
    if (batch->progress.segments > 0 && !batch->held) show_lesson_status();
}

void MainKorvane::show_lesson_status()
{
    if (!batch) return;
    progress_clock.start();
    const BatchRun::LessonProgress &p = batch->progress;
    const BatchRun::SoFar &so_far = batch->so_far;
    // The row is told with the status line, so the two never tell different counts.
    const int row = p.lesson == 0 ? -1 : row_of_lesson(p.lesson);
    if (QTableWidgetItem *item = row >= 0 ? tableWidget->item(row, 4) : nullptr) {
        item->setData(progress_roles::segments_total, p.segments);
        item->setData(progress_roles::segments_done, p.segment);
        item->setData(progress_roles::bytes_done, p.bytes);
        item->setData(
            progress_roles::bar_text,
            QStringLiteral("%1/%2 · %3").arg(p.segment).arg(p.segments).arg(size_text(p.bytes)));
        describe_row(row,
                     QStringLiteral("正在下载 第 %1/%2 个分段").arg(p.segment).arg(p.segments));
    }
    QStringList parts = {QStringLiteral("正在下载 %1/%2").arg(p.position).arg(p.count),
                         QStringLiteral("第 %1/%2 个分段").arg(p.segment).arg(p.segments)};
    const double speed = batch->rate.bytes_per_second();
    if (speed > 0) {
        parts << speed_text(speed);
        if (p.segment > 0 && (p.segment < p.segments || so_far.later > 0) && d) {
            BatchLeft left;
            left.lesson_bytes = p.bytes;
            left.segment = p.segment;
            left.segments = p.segments;
            left.lesson_arrived = d->bytes_arrived() - qMax<qint64>(0, p.arrived_before);
            left.later = so_far.later;
            left.done_lessons = so_far.lessons;
            left.done_bytes = so_far.bytes;
            left.done_ms = so_far.ms;
            const qint64 seconds = batch_seconds_left(left, speed);
            // The whole batch's, not this lesson's: what a person waiting wants to know.
            if (seconds >= 0) parts << QStringLiteral("全部") + time_left_text(seconds);
        }
    }
    set_status(parts.join(QStringLiteral(" · ")), true);
}

void MainKorvane::mark_fetching(quint64 serial, bool fetching)
{
    // A finished row keeps no bar, whatever the speed clock shows later.
    if (!fetching && batch && batch->progress.lesson == serial) batch->progress.lesson = 0;
    const int row = row_of_lesson(serial);
    if (row < 0) return;
    for (int c = 1; c < tableWidget->columnCount(); ++c) {
        QTableWidgetItem *item = tableWidget->item(row, c);
        if (!item) continue;
        QFont font = item->font();
        font.setBold(fetching);
        item->setFont(font);
        if (!fetching) item->setData(progress_roles::segments_total, 0);
    }
    // Progress told, the row says again what it said before.
    if (!fetching) {
        const QTableWidgetItem *name_item = tableWidget->item(row, 4);
        describe_row(row, name_item ? name_item->data(outcome_role).toString() : QString());
    }
    if (fetching) tableWidget->scrollToItem(tableWidget->item(row, 4));
}

void MainKorvane::mark_row(quint64 serial, RowOutcome outcome, const QString &reason)
{
    const int row = row_of_lesson(serial);
    if (row < 0) return;
    QString note;
    QString heard;  // the same for one who cannot see the colour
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
            heard = QStringLiteral("失败：") + reason;
            colour = QColor(200, 0, 0);
            break;
        case RowOutcome::incomplete:
            note = reason;
            heard = QStringLiteral("可能不完整：") + reason;
            colour = QColor(204, 102, 0);
            break;
        case RowOutcome::not_reached:
            note = QStringLiteral("未下载（下载已停止）");
            colour = QColor(170, 110, 0);
            break;
        case RowOutcome::not_converted:
            note = QStringLiteral("无法转换为 MP4，文件保持原样：") + reason;
            colour = QColor(204, 102, 0);
            break;
    }
    if (heard.isEmpty()) heard = note;
    if (QTableWidgetItem *name_item = tableWidget->item(row, 4))
        name_item->setData(outcome_role, heard);
    describe_row(row, heard);
    for (int c = 1; c < tableWidget->columnCount(); ++c) {
        if (QTableWidgetItem *item = tableWidget->item(row, c)) {
            item->setToolTip(note);
            item->setForeground(QBrush(colour));
        }
    }
}

void MainKorvane::describe_row(int row, const QString &state)
{
    for (int c = 1; c < tableWidget->columnCount(); ++c) {
        QTableWidgetItem *item = tableWidget->item(row, c);
        if (!item || item->data(Qt::AccessibleDescriptionRole).toString() == state) continue;
        item->setData(Qt::AccessibleDescriptionRole, state);
        accessible_table::description_changed(tableWidget, row, c);
    }
    // A screen reader reads a row by its cells' names: the lesson's carries the state too.
    if (QTableWidgetItem *name_item = tableWidget->item(row, 4)) {
        const QString lesson = name_item->data(Qt::UserRole).toString();
        accessible_table::set_name(
            tableWidget, row, 4, state.isEmpty() ? lesson : lesson + QStringLiteral("，") + state);
    }
}

void MainKorvane::show_summary(const BatchRun::Tally &tally, const QString &root,
                               const QStringList &folders)
{
    QString text = QStringLiteral("下载结束：已下载 %1 个，跳过 %2 个，失败 %3 个。")
                       .arg(tally.downloaded)
                       .arg(tally.skipped)
                       .arg(tally.failed);
    if (tally.incomplete > 0)
        text.insert(text.indexOf(QStringLiteral("，跳过")),
                    QStringLiteral("（其中 %1 个可能不完整）").arg(tally.incomplete));
    // With automatic conversion on, the link also leads back to the question.
    const bool offer = !saved_ts.isEmpty() || (tally.downloaded > 0 && AppSettings().auto_mp4());
    QVector<QPair<QString, QString>> links;
    if (tally.failed > 0) links.append({retry_link, retry_link_text});
    if (offer) links.append({convert_link, convert_link_text});
    const QString folder = set_status_folder(text, root, folders, links);
    // Whoever left the batch to run learns of its end on the desktop.
    notify_desktop(QStringLiteral("korvane"),
                   folder.isEmpty() ? text : text + folder_text + display_path(folder));
}

void MainKorvane::show_stopped(const BatchRun::Tally &tally, int not_reached, const QString &root,
                               const QStringList &folders)
{
    // However it stopped, what failed can be run again, as after a finished batch.
    QVector<QPair<QString, QString>> links;
    if (tally.failed > 0) links.append({retry_link, retry_link_text});
    if (!saved_ts.isEmpty()) links.append({convert_link, convert_link_text});
    set_status_folder(
        QStringLiteral("下载已停止：已下载 %1 个，跳过 %2 个，失败 %3 个，未下载 %4 个。")
            .arg(tally.downloaded)
            .arg(tally.skipped)
            .arg(tally.failed)
            .arg(not_reached),
        root, folders, links);
}

void MainKorvane::show_opening(const QString &lead, const QString &root)
{
    if (root.isEmpty()) {
        set_status(lead, true);
        return;
    }
    const QString typed = le_dz->text().trimmed();
    const QString before = lead + (typed.isEmpty() && root == default_download_path()
                                       ? QStringLiteral(" · 默认保存到：")
                                       : QStringLiteral(" · 保存到："));
    // Only "浏览" takes a folder: one typed into the field and not browsed is not this one.
    const QString typed_path = QDir::cleanPath(QDir::fromNativeSeparators(typed));
    const bool other_typed =
        !typed.isEmpty() && typed_path != QDir::cleanPath(root) && typed != display_path(root);
    const QString after = other_typed ? QStringLiteral("（按“浏览”使用输入的文件夹）") : QString();
    // The folder gives way in its middle, so that what is said after it stays in view.
    const QString folder = display_path(root);
    const QFontMetrics metrics = label->fontMetrics();
    const int room = label->contentsRect().width() - metrics.horizontalAdvance(before + after);
    const QString shown = metrics.elidedText(folder, Qt::ElideMiddle, qMax(0, room));
    set_status(before + shown + after, true);
    if (shown != folder) label->setToolTip(before + folder + after);
}

QString MainKorvane::set_status_folder(const QString &text, const QString &root,
                                       const QStringList &folders,
                                       const QVector<QPair<QString, QString>> &tails)
{
    // Where no file of the batch is on disk, the line names no folder.
    if (folders.isEmpty()) {
        if (tails.isEmpty())
            set_status(text);
        else
            set_status_link(text, tails.first().first, tails.first().second, tails.mid(1));
        return QString();
    }
    // The grade folder when every file of the batch went there, else the root above them.
    const QString folder =
        folders.size() == 1 ? root + QLatin1Char('/') + grade_folder_name(folders.first()) : root;
    set_status_link(text + folder_text, QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded),
                    display_path(folder), tails);
    return folder;
}

void MainKorvane::closeEvent(QCloseEvent *event)
{
    if (!running || !d) {
        stop_adding();
        // A page on its way is of no use to a closed window.
        net::cancel_page_fetches();
        QMainWindow::closeEvent(event);
        return;
    }
    const QString question = converting_now
                                 ? QStringLiteral("正在转换文件。\n要停止转换并退出吗？")
                                 : QStringLiteral("正在下载课程。\n要停止下载并退出吗？");
    if (!dialogs->warning_yes_no_safe(this, tip_title, question)) {
        event->ignore();
        return;
    }
    stop_converting = true;
    d->abort();
    net::cancel_page_fetches();
    QMainWindow::closeEvent(event);
}
