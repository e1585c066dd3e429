#pragma once

#include <QString>
#include <memory>

class QSettings;

// The user's settings (~/.config/korvane/korvane.conf; on Windows korvane.ini in the user's
// AppData); the one place that knows their keys.
class AppSettings {
public:
    // The user's own settings file.
    AppSettings();
    // The file that keeps the rows still to download from one run to the next.
    static QString kept_rows_file();
    // A settings file of its own, in INI format.
    explicit AppSettings(const QString &file);
    ~AppSettings();
    AppSettings(const AppSettings &) = delete;
    AppSettings &operator=(const AppSettings &) = delete;

    // The course site's base address as saved; empty when none is.
    QString site() const;
    // Saves a plain http(s)://host[:port] address, normalised; false when the address is
    // no such address or the file cannot be written, and then nothing changes.
    bool set_site(const QString &address);

    // Convert each MPEG-TS lesson to MP4 right after its join; off until the user says so.
    bool auto_mp4() const;
    void set_auto_mp4(bool on);
    // Whether the user has answered the auto-convert question (or set it another way).
    bool auto_mp4_chosen() const;

    // Where the settings are kept, for messages.
    QString file_name() const;

    // Writes pending changes; false when the settings file cannot be written.
    bool save();

private:
    void read_as_utf8();

    std::unique_ptr<QSettings> settings;
};
