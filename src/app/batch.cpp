#include "app/main_korvane.h"

#include "download/download_error.h"
#include "site/course_site.h"
#include "site/page_fetch.h"

#include <QDir>
#include <QPushButton>

namespace {

const QString tip = QStringLiteral("提示");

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

}  // namespace

void MainKorvane::download()
{
    if (running)
        return;
    QObject *obj = sender() ? sender() : btn_down;
    if (tableWidget->rowCount() == 0) {
        dialogs->information(obj, tip, QStringLiteral("没有课程可下载，请添加。"));
        return;
    }
    if (!QDir().mkpath(download_path)) {
        dialogs->information(obj, tip,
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
    // The lessons selected now; later changes wait for the next batch.
    const QVector<SelectedLesson> lessons = dict_subject.lessons();
    for (const SelectedLesson &lesson : lessons) {
        if (!dict_subject.still_selected(lesson))
            continue;
        const QString id = lesson_id(lesson.path);
        try {
            const std::optional<QString> page_url = site::site_url(site::base_url(), lesson.path);
            if (!page_url)
                throw DownloadError(QStringLiteral("课程地址不在课程网站上：") + lesson.path);
            std::unique_ptr<site::HtmlDocument> page;
            try {
                page = get_html(*page_url);
            } catch (const site::PageError &e) {
                throw DownloadError(e.reason());
            }
            const std::optional<QString> stream = site::stream_address(*page);
            if (!stream)
                throw DownloadError(QStringLiteral("课程页面中没有播放地址"));
            downloader->down_message_box(obj, *stream, id, lesson.file_name, grade_name);
        } catch (const DownloadAborted &) {
            return;
        } catch (const std::exception &) {
            dialogs->information(obj, tip, QStringLiteral("抱歉没找到下载链接。"));
        }
        if (downloader->aborted())
            return;
    }
}
