// Which course site the window reads: the saved address, changing it, the demo site.
#include <QTimer>

#include "app/main_korvane.h"
#include "app/texts.h"
#include "base/failure.h"
#include "download/console.h"
#include "site/course_site.h"

namespace {

const QString change_site_text = QStringLiteral("更改网站地址…");
const QString demo_in_use_text = QStringLiteral("正在使用自带的演示课程网站（只有示例课程）");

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
            QStringLiteral("课程网站地址（如 http://example.org，也可以粘贴浏览器里的网址）："),
            start);
        if (!answer) return false;
        QString why;
        QString note;
        const std::optional<QString> base = site::base_from_address(*answer, &why, &note);
        if (!base) {
            dialogs->information(this, tip_title,
                                 QStringLiteral("“%1”不是有效的网站地址：%2。").arg(*answer, why));
            start = *answer;
            continue;
        }
        QString said;
        const SiteUse use = use_site(*base, &said, note);
        if (use == SiteUse::not_saved) dialogs->information(this, tip_title, said);
        return use == SiteUse::in_force;
    }
}

MainKorvane::SiteUse MainKorvane::use_site(const QString &base, QString *said, const QString &note)
{
    const QString noted = note.isEmpty() ? QString() : QStringLiteral("（%1）").arg(note);
    if (!settings().set_site(base)) {
        *said = QStringLiteral("无法保存设置：%1").arg(settings().file_name());
        return SiteUse::not_saved;
    }
    site::set_saved_base_url(base);
    console_line(QStringLiteral("课程网站地址已保存：") + base);
    if (site::base_url() != base) {
        // KORVANE_BASE_URL names the site for this run; the saved address waits.
        *said = QStringLiteral("网站地址已保存；本次运行仍使用 KORVANE_BASE_URL 的地址 ") +
                site::base_url() + noted;
        set_status(*said);
        return SiteUse::saved_for_later;
    }
    *said = QStringLiteral("课程网站地址：") + base + noted;
    if (site::base_url() == demo->address())
        show_demo_notice(*said);
    else
        set_status(*said);
    return SiteUse::in_force;
}

void MainKorvane::change_site_from_link()
{
    if (running) {
        set_status(QStringLiteral("正在下载，下载结束后再更改课程网站。"));
        return;
    }
    if (change_site()) read_new_site();
}

void MainKorvane::read_new_site()
{
    // The picker's lessons are the old site's.
    if (t) t->close();
    if (grade_id == 0 || navigating) return;
    check_grade_button(grade_id);
    radio_clicked();
}

void MainKorvane::show_demo_notice(const QString &text)
{
    // The link stays whole; the notice gives up letters where the line is short.
    const QString separator = QStringLiteral(" · ");
    const QFontMetrics metrics = label->fontMetrics();
    const int room = label->contentsRect().width() -
                     metrics.horizontalAdvance(separator + change_site_link_text);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, qMax(0, room));
    label->setText(
        shown.toHtmlEscaped() + separator.toHtmlEscaped() +
        QStringLiteral("<a href=\"%1\">%2</a>")
            .arg(change_site_link.toHtmlEscaped(), change_site_link_text.toHtmlEscaped()));
    announce_status();
}

void MainKorvane::show_site_in_use()
{
    if (site::base_url() == demo->address()) show_demo_notice(demo_in_use_text);
}

QString MainKorvane::use_demo_site(const QString &url)
{
    // Looked at before every page from the demo site's address that this window did not start
    // itself: another start's demo site may have gone with it.
    if (!url.startsWith(demo->address() + QLatin1Char('/')) || demo->running()) return url;
    const DemoLauncher::Found found = demo->look();
    if (found == DemoLauncher::Found::demo_site || demo_failed) return url;
    const QString was = demo->address();
    const bool taken = found == DemoLauncher::Found::other_program;
    const QString what = taken ? QStringLiteral("%1 上应答的不是自带的演示课程网站")
                                     .arg(was.mid(was.indexOf("//") + 2))
                               : QStringLiteral("课程网站没有应答");
    QString why;
    if (!demo->start(&why, taken)) {
        // Said once a run, not on every page.
        demo_failed = true;
        const QString text = what + QStringLiteral("，自带的演示课程网站没能启动：") + why;
        console_line(text);
        set_status(text);
        return url;
    }
    const QString text =
        taken ? what + QStringLiteral("，已在 %1 启动自带的演示课程网站").arg(demo->address())
              : what + QStringLiteral("，已启动自带的演示课程网站 ") + demo->address();
    console_line(text);
    show_demo_notice(text);
    if (!taken) return url;
    site::set_demo_moved(was, demo->address());
    return demo->address() + url.mid(was.size());
}

bool MainKorvane::take_second_start(const QString &site_address, const QString &mp4, QString *said)
{
    QStringList lines;
    bool ok = true;
    // Whoever calls may send anything: what the command line refuses is refused here too,
    // and then nothing of the call is taken.
    if (!mp4.isEmpty() && mp4 != QLatin1String("on") && mp4 != QLatin1String("off")) {
        lines << QStringLiteral("--mp4 只能是 on 或 off，“%1”不行。").arg(mp4);
        ok = false;
    }
    QString why;
    QString note;
    const std::optional<QString> base = site_address.isEmpty()
                                            ? std::optional<QString>()
                                            : site::base_from_address(site_address, &why, &note);
    if (!site_address.isEmpty() && !base) {
        lines << QStringLiteral("“%1”不是有效的网站地址：%2。").arg(site_address, why);
        ok = false;
    }
    if (ok && !mp4.isEmpty()) {
        settings().set_auto_mp4(mp4 == QLatin1String("on"));
        if (settings().save()) {
            lines << QStringLiteral("以后下载完自动转换为通用 MP4 格式：") +
                         (mp4 == QLatin1String("on") ? QStringLiteral("开") : QStringLiteral("关"));
        } else {
            lines << QStringLiteral("无法保存设置：%1").arg(settings().file_name());
            ok = false;
        }
    }
    if (ok && base) {
        QString text;
        if (running) {
            text = QStringLiteral("正在下载，课程网站没有更改；下载结束后再试。");
            set_status(text);
            ok = false;
        } else {
            const SiteUse use = use_site(*base, &text, note);
            // After the answer: the other start is not kept waiting for the page.
            if (use == SiteUse::in_force) QTimer::singleShot(0, this, &MainKorvane::read_new_site);
            ok = use != SiteUse::not_saved;
        }
        lines << text;
    }
    bring_to_front();
    lines << QStringLiteral("korvane 已在运行，已切换到它的窗口。");
    *said = lines.join(QLatin1Char('\n'));
    return ok;
}

void MainKorvane::bring_to_front()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}
