#pragma once

#include <QString>

// Where the download tree starts on Windows.
namespace download_folder {

// What a run finds at drive D:.
enum class Drive { absent, not_writable, writable };

// "D:" when that drive is there and this user may make folders on it, else the user's
// Downloads folder, or the home folder when there is none.
QString windows_start(Drive d, const QString &downloads, const QString &home);

#ifdef _WIN32
// Looks at D: on this machine, without asking for a disc in an empty drive.
Drive look_at_d();
#endif

}  // namespace download_folder
