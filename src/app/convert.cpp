// The window's side of MP4 conversion: the batch's saved MPEG-TS lessons, the summary
// line's link that converts them, and the question about converting automatically.
#include <fcntl.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTableWidgetItem>
#include <memory>

#include "app/app_settings.h"
#include "app/main_korvane.h"
#include "app/texts.h"
#include "base/download_error.h"
#include "download/console.h"
#include "media/media_helper.h"
#include "media/mp4_convert.h"
#include "platform/file_io.h"
#include "tree/file_handle.h"
#include "tree/names.h"
#include "tree/safe_dir.h"
#include "ui/progress_delegate.h"

namespace {

// The bar of a converted row counts in thousandths.
constexpr int bar_steps = 1000;

// While files are converted the start button stops the conversion.
class ConvertGuard {
public:
    ConvertGuard(bool &running, bool &converting, bool &stop, QPushButton *button)
        : running(running), converting(converting), button(button)
    {
        running = converting = true;
        stop = false;
        button->setText(QStringLiteral("停止转换"));
    }
    ~ConvertGuard()
    {
        running = converting = false;
        button->setText(QStringLiteral("开始下载"));
    }

private:
    bool &running;
    bool &converting;
    QPushButton *button;
};

// Whether root/folder/name is a file there (never created on the way), and whether it
// holds joined MPEG-TS: packets of 188 bytes, each beginning with the sync byte.
struct OnDisk {
    bool file = false;
    bool mpegts = false;
};

OnDisk look_at(const QString &root, const QString &folder, const QString &name)
{
    constexpr int packet = 188;
    OnDisk found;
    try {
        const SafeDir top = SafeDir::open_root(root, false);
        if (top.kind(folder) != SafeDir::Kind::folder) return found;
        const SafeDir grade = top.open_folder(folder);
        if (grade.kind(name) != SafeDir::Kind::file) return found;
        found.file = true;
        const FileHandle file(grade.open_file(name, O_RDONLY));
        unsigned char head[packet + 1];
        const qint64 got = platform::read_at(file.fd(), head, sizeof head, 0);
        found.mpegts = got > 0 && head[0] == 0x47 && (got <= packet || head[packet] == 0x47);
    } catch (const DownloadError &) {
    }
    return found;
}

}  // namespace

bool MainKorvane::note_on_disk(const SelectedLesson &lesson, const QString &root)
{
    const QString folder = grade_folder_name(lesson.grade);
    const QString file = output_file_name(lesson.file_name);
    const OnDisk found = look_at(root, folder, file);
    const SavedTs saved{lesson.serial, root, folder, file};
    if (found.mpegts && !saved_ts.contains(saved)) saved_ts.append(saved);
    return found.file;
}

void MainKorvane::note_saved(quint64 serial, const QString &root, BatchRun::Tally &tally)
{
    const DownM3u8::Saved &saved = d->last_saved;
    ++tally.downloaded;
    if (saved.problem.isEmpty()) {
        incomplete_rows.remove(serial);
        mark_row(serial, RowOutcome::downloaded);
    } else {
        ++tally.incomplete;
        // Kept with its verdict until it is fetched whole.
        incomplete_rows.insert(serial, saved.problem);
        mark_row(serial, RowOutcome::incomplete, saved.problem);
    }
    save_rows();
    if (saved.mpegts) saved_ts.append({serial, root, saved.folder, saved.file});
}

void MainKorvane::show_convert_progress(quint64 serial, const QString &status, double done)
{
    const int percent = int(done * 100);
    const int row = row_of_lesson(serial);
    if (QTableWidgetItem *item = row >= 0 ? tableWidget->item(row, 4) : nullptr) {
        item->setData(progress_roles::segments_total, bar_steps);
        item->setData(progress_roles::segments_done, int(done * bar_steps));
        item->setData(progress_roles::bar_text, QStringLiteral("转换 %1%").arg(percent));
    }
    set_status(status + QStringLiteral(" · %1%").arg(percent), true);
}

void MainKorvane::convert_saved()
{
    if (running || navigating) return;
    const QVector<SavedTs> files = saved_ts;
    announce_clock.invalidate();
    auto guard = std::make_unique<ConvertGuard>(running, converting_now, stop_converting, btn_down);
    int converted = 0;
    int failed = 0;
    bool stopped = false;
    for (int i = 0; i < files.size() && !stopped; ++i) {
        const SavedTs &saved = files[i];
        mark_fetching(saved.serial, true);
        const QString status = QStringLiteral("正在转换为 MP4 %1/%2").arg(i + 1).arg(files.size());
        set_status(status, true);
        try {
            const SafeDir folder = SafeDir::open_root(saved.root, false).open_folder(saved.folder);
            const ConvertOutcome outcome = convert_to_mp4(folder, saved.file, [&](double done) {
                show_convert_progress(saved.serial, status, done);
                QCoreApplication::processEvents();
                return !stop_converting;
            });
            stopped = outcome == ConvertOutcome::stopped;
            if (!stopped) {
                // Converted now, or no longer MPEG-TS: nothing left to convert either way.
                saved_ts.removeOne(saved);
                if (outcome == ConvertOutcome::converted) ++converted;
            }
        } catch (const DownloadError &e) {
            ++failed;
            console_line(QStringLiteral("转换为 MP4 失败，文件保持原样：") + e.reason());
            // The row says what went wrong, without the path it stands for.
            const QString marker = QStringLiteral("无法转换为 MP4：");
            const QString why = e.kind() == FailureKind::stated && e.reason().contains(marker)
                                    ? e.reason().section(marker, -1)
                                    : e.plain_reason();
            mark_row(saved.serial, RowOutcome::not_converted, why);
        }
        mark_fetching(saved.serial, false);
    }
    MediaHelper::end_waiting();
    QString text = stopped ? QStringLiteral("转换已停止：已转换 %1 个，其余文件保持原样。")
                           : QStringLiteral("转换结束：已转换 %1 个为通用 MP4 格式。");
    text = text.arg(converted);
    if (failed > 0) text += QStringLiteral("%1 个无法转换。").arg(failed);
    console_line(text);
    set_status(text);
    // The question comes once the start button is itself again.
    guard.reset();
    if (!stopped) ask_auto_mp4(converted > 0);
}

void MainKorvane::ask_auto_mp4(bool after_conversion)
{
    AppSettings settings;
    // Asked once after the first conversion; while it is on, each link asks again so
    // that it can be turned off.
    if (!settings.auto_mp4() && (settings.auto_mp4_chosen() || !after_conversion)) return;
    const bool yes = dialogs->warning_yes_no_safe(
        btn_down, tip_title, QStringLiteral("以后下载完自动转换为通用 MP4 格式吗？"));
    settings.set_auto_mp4(yes);
    if (!settings.save())
        dialogs->information(btn_down, tip_title, QStringLiteral("无法保存设置。"));
}
