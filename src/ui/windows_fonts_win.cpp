#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

#include "ui/windows_fonts_win.h"

void use_windows_chinese_fonts()
{
    const QStringList chinese = {QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun")};
    for (const QString &named : {QStringLiteral("微软雅黑 Semibold"), QStringLiteral("微软雅黑")})
        QFont::insertSubstitutions(named, chinese);
    QFont::insertSubstitution(chinese.first(), chinese.last());
    const QStringList present = QFontDatabase().families();
    for (const QString &family : chinese) {
        if (!present.contains(family, Qt::CaseInsensitive)) continue;
        QFont font = QApplication::font();
        font.setFamily(family);
        QApplication::setFont(font);
        return;
    }
}
