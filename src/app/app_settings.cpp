#include "app/app_settings.h"

namespace {

const QString auto_mp4_key = QStringLiteral("download/auto_mp4");

}  // namespace

AppSettings::AppSettings()
    : settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("korvane"),
               QStringLiteral("korvane"))
{
}

bool AppSettings::auto_mp4() const { return settings.value(auto_mp4_key, false).toBool(); }

void AppSettings::set_auto_mp4(bool on) { settings.setValue(auto_mp4_key, on); }

bool AppSettings::auto_mp4_chosen() const { return settings.contains(auto_mp4_key); }

bool AppSettings::save()
{
    settings.sync();
    return settings.status() == QSettings::NoError;
}
