#pragma once

#include <QString>

// The longest file name most file systems take, in bytes of UTF-8.
constexpr int max_file_name_bytes = 255;

// A file name built from site text, made safe to stand directly in its folder: no
// separators, no "..", no control, invisible or Windows-reserved characters, no reserved
// device names, at most max_bytes of UTF-8. A name that needs no change is returned as
// it is; any other ends in "~" and 16 hex digits taken from the whole original text, so
// two different texts never give one name. Never empty.
QString confine_name(const QString &name, int max_bytes = max_file_name_bytes);
// Whether name can stand directly in a folder on every system as it is: one component,
// none of the characters, device names or trailing dots and spaces confine_name changes.
bool is_plain_name(const QString &name);

// The output file of a lesson, leaving room for its temporary name beside it.
QString output_file_name(const QString &lesson_file_name);
// A grade folder; never one of the names the root keeps for itself.
QString grade_folder_name(const QString &grade_name);

// The cache file of the segment at a position (from 1); unique per position.
QString cache_file_name(int position, const QString &uri);
// The position a cache file name of this program carries, or 0 for any other name.
int cache_file_position(const QString &file_name);
// The cache file of a lesson's n-th distinct init section (from 1).
QString init_file_name(int n);
// Whether a name in the cache folder is one this program writes there.
bool is_cache_file_name(const QString &file_name);

// The cache folder of one lesson, by where its output goes: never made of site text.
QString lesson_cache_folder_name(const QString &grade_folder, const QString &output_file);
bool is_lesson_cache_folder_name(const QString &file_name);
// What a lesson's cache folder says of its segments; the program's own file there.
inline const QString kept_list_name = QStringLiteral("korvane-kept");

// The temporary name the join writes beside output; the random part is filled in.
QString temporary_name(const QString &output, const QString &random_part);
bool is_temporary_name(const QString &file_name);
constexpr int temporary_random_length = 6;

// Text for the console and the record: controls (but tab, line feed and carriage
// return), direction overrides and invisible characters shown as U+FFFD.
QString shown_text(const QString &text);
