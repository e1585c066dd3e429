#include "app/unfinished_rows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "base/download_error.h"
#include "tree/names.h"
#include "tree/safe_dir.h"

namespace {

constexpr int format_version = 1;
// Far more than a table ever holds; a damaged file is not read into memory whole.
constexpr qint64 max_file_bytes = 16 * 1024 * 1024;

}  // namespace

UnfinishedRows UnfinishedRows::load(const QString &file)
{
    UnfinishedRows kept;
    QFile f(file);
    if (f.size() > max_file_bytes || !f.open(QIODevice::ReadOnly)) return kept;
    const QJsonObject top = QJsonDocument::fromJson(f.readAll()).object();
    if (top.value(QStringLiteral("version")).toInt() != format_version) return kept;
    kept.folder = top.value(QStringLiteral("folder")).toString();
    for (const QJsonValue &v : top.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject o = v.toObject();
        KeptRow row{o.value(QStringLiteral("grade")).toString(),
                    o.value(QStringLiteral("week")).toString(),
                    o.value(QStringLiteral("subject")).toString(),
                    o.value(QStringLiteral("lesson")).toString(),
                    o.value(QStringLiteral("path")).toString(),
                    o.value(QStringLiteral("id")).toString(),
                    o.value(QStringLiteral("file")).toString()};
        if (row.lesson.isEmpty() || row.file_name.isEmpty()) continue;
        kept.rows << row;
    }
    return kept;
}

bool UnfinishedRows::save(const QString &file) const
{
    QJsonArray list;
    for (const KeptRow &row : rows)
        list.append(QJsonObject{{QStringLiteral("grade"), row.grade},
                                {QStringLiteral("week"), row.week},
                                {QStringLiteral("subject"), row.subject},
                                {QStringLiteral("lesson"), row.lesson},
                                {QStringLiteral("path"), row.path},
                                {QStringLiteral("id"), row.id},
                                {QStringLiteral("file"), row.file_name}});
    const QJsonObject top{{QStringLiteral("version"), format_version},
                          {QStringLiteral("folder"), folder},
                          {QStringLiteral("rows"), list}};
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(QJsonDocument(top).toJson(QJsonDocument::Compact));
    return out.commit();
}

bool recorded_as_finished(const QString &root, const KeptRow &row)
{
    QByteArray text;
    try {
        text = SafeDir::open_root(root, false).read_all(QStringLiteral("ydown.txt"));
    } catch (const DownloadError &) {
        return false;
    }
    const QByteArray line = shown_text(row.file_name + row.id).toUtf8();
    for (const QByteArray &l : text.split('\n'))
        if (l == line || l == line + '\r') return true;
    return false;
}
