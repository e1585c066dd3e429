#pragma once

#include <QString>

// Why nothing can be saved under the download folder root, for a person to read; empty
// when files can be saved there. With create, a missing folder is made (with its parents)
// first; without, a missing folder is a problem (a stick pulled out, say). needed_bytes > 0
// asks for that much free space too.
QString download_folder_problem(const QString &root, bool create, qint64 needed_bytes = 0);
