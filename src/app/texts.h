#pragma once

#include <QString>
#include <Qt>

// Texts that several of the window's actions show.
inline const QString tip_title = QStringLiteral("提示");
inline const QString welcome_text = QStringLiteral("欢迎使用~！");
inline const QString week_placeholder = QStringLiteral("请选择");
inline const QString page_loading_text = QStringLiteral("正在读取页面，请稍候…");
// The summary line's link that converts the batch's MPEG-TS lessons, and its text.
inline const QString convert_link = QStringLiteral("korvane:convert-mp4");
inline const QString convert_link_text = QStringLiteral("转换为通用 MP4 格式");
// The status line's link that stops reading a week's lessons for adding.
inline const QString stop_adding_link = QStringLiteral("korvane:stop-adding");
// The status line's link to the dialog that changes the course site's address.
inline const QString change_site_link = QStringLiteral("korvane:change-site");
inline const QString change_site_link_text = QStringLiteral("更改课程网站…");
// The summary line's link that runs a batch's failed lessons again, and its text.
inline const QString retry_link = QStringLiteral("korvane:retry-failed");
inline const QString retry_link_text = QStringLiteral("重试失败的课程");
// Where a row's lesson cell keeps the serial of its entry.
constexpr int serial_role = Qt::UserRole + 10;
// The status line's link that starts a batch over the rows restored at start, and its text.
inline const QString continue_link = QStringLiteral("korvane:continue");
inline const QString continue_link_text = QStringLiteral("继续下载");
