#include "tree/output_file.h"

#include <QDir>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include "base/download_error.h"
#include "tree/names.h"
#include "tree/output_file_parts.h"
#include "tree/safe_dir.h"

namespace output_file_parts {

QString random_part()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString out;
    for (int i = 0; i < temporary_random_length; ++i)
        out += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return out;
}

void write_failed(const QString &path)
{
    throw DownloadError(
        failure_kind_of_errno(errno),
        QStringLiteral("无法写入“%1”：%2")
            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
}

}  // namespace output_file_parts

using namespace output_file_parts;

QString OutputFile::final_path() const { return folder.path_of(name); }

void OutputFile::check_final_name() const
{
    const SafeDir::Kind kind = folder.kind(name);
    if (kind != SafeDir::Kind::absent && kind != SafeDir::Kind::file)
        SafeDir::refuse(kind, folder.path_of(name));
}
