// The rows not yet downloaded, kept between runs: written as they change, brought back after
// the window is shown, a slice at a time.
#include <QDir>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTimer>

#include "app/kept_table.h"
#include "app/main_korvane.h"
#include "app/texts.h"
#include "download/console.h"
#include "site/course_site.h"

namespace {

// Rows are put back for this long before the window has its turn again.
constexpr qint64 restore_slice_ms = 20;
// Rows put into the table at once while they come back.
constexpr int restore_chunk = 64;

}  // namespace

void MainKorvane::keep_rows(const QString &file)
{
    kept = std::make_unique<KeptTable>(file, [this] { return kept_snapshot(); });
    restoring = true;
    kept->read(download_path,
               [this](const UnfinishedRows::Reading &reading) { take_kept_rows(reading); });
}

KeptSnapshot MainKorvane::kept_snapshot() const
{
    KeptSnapshot s;
    s.folder = restoring && !restore.folder.isEmpty() ? restore.folder : download_path;
    s.lessons = dict_subject.lessons();
    s.finished = finished_rows;
    s.incomplete = incomplete_rows;
    if (restoring) s.later = restore.rows.mid(restore.next);
    return s;
}

void MainKorvane::save_rows()
{
    if (kept) kept->changed();
}

void MainKorvane::write_kept_rows()
{
    if (kept) kept->flush();
}

void MainKorvane::take_kept_rows(const UnfinishedRows::Reading &reading)
{
    using State = UnfinishedRows::Reading::State;
    restore = Restore();
    if (reading.state == State::not_a_file) {
        // Not ours to read or to replace: this run keeps no table.
        kept->stop_writing();
        end_restore(QStringLiteral("未完成课程列表的位置不是普通文件（%1：%2），未读取；"
                                   "本次不保存未完成的课程。")
                        .arg(QDir::toNativeSeparators(kept->file_name()), reading.why));
        return;
    }
    if (reading.state == State::damaged) {
        const QString aside = set_aside(kept->file_name());
        if (aside.isEmpty()) {
            kept->stop_writing();
            end_restore(QStringLiteral("未完成课程列表无法完整读取（%1），也无法移开；"
                                       "本次不保存未完成的课程：%2")
                            .arg(reading.why, QDir::toNativeSeparators(kept->file_name())));
            return;
        }
        console_line(QStringLiteral("未完成课程列表无法完整读取（%1），已移到 %2")
                         .arg(reading.why, QDir::toNativeSeparators(aside)));
        end_restore(QStringLiteral("未完成课程列表无法完整读取，已移到 %1，新建了一个。")
                        .arg(display_path(aside)));
        save_rows();
        return;
    }
    restore.folder = reading.kept.folder;
    restore.rows = reading.kept.rows;
    restore_slice();
}

quint64 MainKorvane::put_kept_row(const KeptRow &row)
{
    // Kept rows may share a lesson name, as rows added many at once do.
    const QString site = row.site.isEmpty() ? site::base_url() : row.site;
    if (dict_subject.contains_page(site, row.path) || dict_subject.contains_file(row.file_name))
        return 0;
    SelectedLesson lesson;
    lesson.name = row.lesson;
    lesson.path = row.path;
    lesson.file_name = row.file_name;
    lesson.grade = row.grade;
    lesson.week = row.week;
    lesson.subject = row.subject;
    lesson.site = site;
    return put_row(std::move(lesson));
}

void MainKorvane::restore_slice()
{
    QElapsedTimer slice;
    slice.start();
    // The table takes them a few dozen at a time: each time it grows, it lays out its rows.
    const bool deferred = defer_rows;
    defer_rows = true;
    while (restoring && restore.next < restore.rows.size() && slice.elapsed() < restore_slice_ms) {
        for (int n = 0; n < restore_chunk && restore.next < restore.rows.size(); ++n) {
            const KeptRow &kept_row = restore.rows[restore.next++];
            if (const quint64 serial = put_kept_row(kept_row)) {
                ++restore.restored;
                if (!kept_row.incomplete.isEmpty())
                    restore.incomplete.append({serial, kept_row.incomplete});
            }
        }
        place_rows();
    }
    defer_rows = deferred;
    if (!restoring) return;
    if (restore.next < restore.rows.size()) {
        // A large table comes back while the window answers; the line says so meanwhile.
        const QString text = QStringLiteral("正在恢复上次未完成的课程 %1/%2…")
                                 .arg(restore.next)
                                 .arg(restore.rows.size());
        if (restore.notice.isEmpty() || label->text() == restore.notice) {
            set_status(text, true);
            restore.notice = label->text();
        }
        QTimer::singleShot(0, this, &MainKorvane::restore_slice);
        return;
    }
    finish_restore();
}

void MainKorvane::finish_restore()
{
    for (const Restore::Incomplete &found : restore.incomplete) {
        const SelectedLesson *lesson = dict_subject.find(found.serial);
        if (!lesson) continue;
        incomplete_rows.insert(found.serial, found.why);
        // Downloaded once already: the record holds it, and the retry fetches it again.
        finished_rows << found.serial;
        failed_lessons << *lesson;
        mark_row(found.serial, RowOutcome::incomplete, found.why);
    }
    if (restore.restored > 0 && !restore.folder.isEmpty() && restore.folder != download_path) {
        download_path = restore.folder;
        le_dz->setText(QDir::toNativeSeparators(download_path));
    }
    const int restored = restore.restored;
    const bool status_ours = restore.notice.isEmpty() || label->text() == restore.notice;
    end_restore(QString());
    save_rows();
    if (restored > 0 && status_ours) {
        QVector<QPair<QString, QString>> links;
        if (!failed_lessons.isEmpty()) links.append({retry_link, retry_link_text});
        set_status_link(QStringLiteral("已恢复上次未完成的 %1 个课程 · ").arg(restored),
                        continue_link, continue_link_text, links);
    }
    if (continue_wanted) {
        continue_wanted = false;
        continue_kept();
    }
}

void MainKorvane::end_restore(const QString &notice)
{
    restoring = false;
    restore.rows.clear();
    restore.next = 0;
    restore.incomplete.clear();
    restore.notice.clear();
    restore.restored = 0;
    if (!notice.isEmpty()) set_status(notice);
}

void MainKorvane::stop_restoring()
{
    if (!restoring || restore.rows.isEmpty()) return;
    end_restore(QString());
}

void MainKorvane::continue_kept()
{
    if (restoring) {
        continue_wanted = true;
        return;
    }
    if (running) return;
    if (tableWidget->rowCount() == 0) {
        set_status(QStringLiteral("没有上次未完成的课程。"));
        return;
    }
    // Unattended, the already-downloaded question's countdown would skip a lesson found
    // incomplete: it is fetched again, as the retry does.
    for (const SelectedLesson &lesson : dict_subject.lessons())
        if (incomplete_rows.contains(lesson.serial)) fetch_again << lesson.serial;
    download();
    fetch_again.clear();
}

bool MainKorvane::take_second_start(const QString &site_address, const QString &mp4, bool go_on,
                                    QString *said)
{
    const bool ok = take_second_start(site_address, mp4, said);
    if (!go_on) return ok;
    QString line;
    if (running)
        line = QStringLiteral("正在下载，下载结束后再试。");
    else if (!restoring && tableWidget->rowCount() == 0)
        line = QStringLiteral("没有上次未完成的课程。");
    else
        line = QStringLiteral("继续下载上次未完成的课程。");
    // After the answer: the other start does not wait for the batch.
    if (!running) QTimer::singleShot(0, this, &MainKorvane::continue_kept);
    said->prepend(line + QLatin1Char('\n'));
    return ok;
}
