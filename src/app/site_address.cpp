// Which course site the window reads: the saved address, changing it, the demo site.
#include "app/main_korvane.h"
#include "app/texts.h"
#include "base/failure.h"
#include "download/console.h"
#include "site/course_site.h"

namespace {

const QString change_site_text = QStringLiteral("更改网站地址…");

}  // namespace

AppSettings &MainKorvane::settings()
{
    if (settings_in_use) return *settings_in_use;
    if (!own_settings) own_settings = std::make_unique<AppSettings>();
    return *own_settings;
}

bool MainKorvane::show_page_failure(const site::PageError &error, const QString &url)
{
    console_line(QStringLiteral("页面获取失败：") + error.reason());
    const FailureKind kind = failure_kind(error.result());
    if (kind == FailureKind::network) {
        // The address may be what is wrong: name it, and offer to change it.
        const bool change = dialogs->information_or(
            this, tip_title, QStringLiteral("无法连接课程网站，请检查网络后重试。"),
            QStringLiteral("尝试的地址：") + url, error.reason(), change_site_text);
        return change && change_site();
    }
    const QString why =
        error.unreadable_page() ? error.reason() : failure_reason(kind, error.result().status);
    dialogs->information_detailed(
        this, tip_title, QStringLiteral("课程网站的页面没有读取成功：%1。请稍后重试。").arg(why),
        QString(), error.reason());
    return false;
}

bool MainKorvane::change_site()
{
    QString start = site::base_url();
    for (;;) {
        const std::optional<QString> answer = dialogs->text_input(
            this, QStringLiteral("更改网站地址"),
            QStringLiteral("课程网站地址（如 http://example.org 或 http://127.0.0.1:8808）："),
            start);
        if (!answer) return false;
        // Spaces around a pasted address are no part of it.
        const std::optional<QString> valid = site::valid_base_url(answer->trimmed());
        if (!valid) {
            dialogs->information(
                this, tip_title,
                QStringLiteral("“%1”不是有效的网站地址。\n请填写以 http:// 或 https:// "
                               "开头、只有主机名和端口的地址，末尾不要加“/”。")
                    .arg(*answer));
            start = *answer;
            continue;
        }
        if (!settings().set_site(*valid)) {
            dialogs->information(this, tip_title,
                                 QStringLiteral("无法保存设置：%1").arg(settings().file_name()));
            return false;
        }
        site::set_saved_base_url(*valid);
        console_line(QStringLiteral("课程网站地址已保存：") + *valid);
        if (site::base_url() != *valid) {
            // KORVANE_BASE_URL names the site for this run; the saved address waits.
            set_status(QStringLiteral("网站地址已保存；本次运行仍使用 KORVANE_BASE_URL 的地址 ") +
                       site::base_url());
            return false;
        }
        set_status(QStringLiteral("课程网站地址：") + *valid);
        return true;
    }
}

void MainKorvane::start_demo_if_silent(const QString &url)
{
    // Looked at once a run, at the first page from its address: a demo site that cannot
    // start is reported once, not on every page.
    if (demo_tried || !url.startsWith(demo->address() + QLatin1Char('/'))) return;
    demo_tried = true;
    if (demo->answering()) return;
    QString why;
    const QString text =
        demo->start(&why)
            ? QStringLiteral("课程网站没有应答，已启动自带的演示课程网站 ") + demo->address()
            : QStringLiteral("课程网站没有应答，自带的演示课程网站没能启动：") + why;
    console_line(text);
    set_status(text);
}
