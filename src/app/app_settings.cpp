#include "app/app_settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "site/course_site.h"

namespace {

const QString site_key = QStringLiteral("site/base_url");
const QString auto_mp4_key = QStringLiteral("download/auto_mp4");

#ifdef _WIN32
// One folder of the user's AppData holds the settings and the kept rows, as a file each:
// not the registry, so that it is all in one place to see, copy or remove.
// XDG_CONFIG_HOME, when someone keeps every program's settings in one folder of their own
// choice on Windows too, wins.
QString own_folder()
{
    const QString chosen = QDir::fromNativeSeparators(qEnvironmentVariable("XDG_CONFIG_HOME"));
    if (!chosen.isEmpty() && QDir::isAbsolutePath(chosen))
        return QDir::cleanPath(chosen) + QStringLiteral("/korvane");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/korvane");
}
#endif

}  // namespace

// Named here rather than through the application's names, so that every caller, the
// command-line options before any Qt object included, reads the same file.
AppSettings::AppSettings()
#ifdef _WIN32
    : settings(std::make_unique<QSettings>(own_folder() + QStringLiteral("/korvane.ini"),
                                           QSettings::IniFormat))
#else
    : settings(std::make_unique<QSettings>(QStringLiteral("korvane"), QStringLiteral("korvane")))
#endif
{
    read_as_utf8();
}

QString AppSettings::kept_rows_file()
{
#ifdef _WIN32
    return own_folder() + QStringLiteral("/unfinished-lessons.json");
#else
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/unfinished-lessons.json");
#endif
}

AppSettings::AppSettings(const QString &file)
    : settings(std::make_unique<QSettings>(file, QSettings::IniFormat))
{
    read_as_utf8();
}

// Qt 5 reads the file as Latin-1 otherwise: an address written in UTF-8 by hand, or bytes
// that are no UTF-8 at all, would name another host. Undecodable bytes now read as U+FFFD,
// which no address accepts.
void AppSettings::read_as_utf8() { settings->setIniCodec("UTF-8"); }

AppSettings::~AppSettings() = default;

QString AppSettings::site() const { return settings->value(site_key).toString(); }

bool AppSettings::set_site(const QString &address)
{
    const auto valid = site::valid_base_url(address);
    if (!valid) return false;
    const QVariant before = settings->value(site_key);
    settings->setValue(site_key, *valid);
    if (save()) return true;
    // Leave the file's view as it was: a later save must not write this one after all.
    if (before.isValid())
        settings->setValue(site_key, before);
    else
        settings->remove(site_key);
    return false;
}

bool AppSettings::auto_mp4() const { return settings->value(auto_mp4_key, false).toBool(); }

void AppSettings::set_auto_mp4(bool on) { settings->setValue(auto_mp4_key, on); }

bool AppSettings::auto_mp4_chosen() const { return settings->contains(auto_mp4_key); }

QString AppSettings::file_name() const { return settings->fileName(); }

bool AppSettings::save()
{
    settings->sync();
    return settings->status() == QSettings::NoError;
}
