#pragma once

#include <QString>

// A file name built from site text, made safe to stand directly in its folder:
// no separators, no "..", no control or Windows-reserved characters, no reserved
// device names, bounded length. Never empty.
QString confine_name(const QString &name);
