#pragma once

#include <QString>

// Texts that several of the window's actions show.
inline const QString tip_title = QStringLiteral("提示");
inline const QString welcome_text = QStringLiteral("欢迎使用~！");
inline const QString week_placeholder = QStringLiteral("请选择");
inline const QString page_loading_text = QStringLiteral("正在读取页面，请稍候…");
