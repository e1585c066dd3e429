#pragma once

#include <QString>
#include <QtGlobal>

// Why nothing can be saved under the download folder root, for a person to read; empty
// when files can be saved there. With create, a missing folder is made (with its parents)
// first; without, a missing folder is a problem (a stick pulled out, say). needed_bytes > 0
// asks for that much free space too.
QString download_folder_problem(const QString &root, bool create, qint64 needed_bytes = 0);

// Bytes an unprivileged writer may still put under path; -1 when that cannot be told.
qint64 free_space(const QString &path);
