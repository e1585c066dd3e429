#pragma once

#include <QSettings>

// The settings that last between runs, INI under the user's config folder; the one place
// that names their keys.
class AppSettings {
public:
    AppSettings();

    // Convert each MPEG-TS lesson to MP4 right after its join; off until the user says so.
    bool auto_mp4() const;
    void set_auto_mp4(bool on);
    // Whether the user has answered the auto-convert question (or set it another way).
    bool auto_mp4_chosen() const;

    // Writes pending changes; false when the settings file cannot be written.
    bool save();

private:
    QSettings settings;
};
