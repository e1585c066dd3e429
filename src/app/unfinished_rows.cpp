#include "app/unfinished_rows.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

#include "base/download_error.h"
#include "tree/file_handle.h"
#include "tree/names.h"
#include "tree/safe_dir.h"

namespace {

constexpr int format_version = 1;

const QString key_grade = QStringLiteral("grade");
const QString key_week = QStringLiteral("week");
const QString key_subject = QStringLiteral("subject");
const QString key_lesson = QStringLiteral("lesson");
const QString key_path = QStringLiteral("path");
const QString key_id = QStringLiteral("id");
const QString key_file = QStringLiteral("file");
const QString key_site = QStringLiteral("site");
const QString key_incomplete = QStringLiteral("incomplete");

using Reading = UnfinishedRows::Reading;

Reading damaged(const QString &why)
{
    Reading r;
    r.state = Reading::State::damaged;
    r.why = why;
    return r;
}

#ifdef _WIN32
// The file's bytes. No fifo can stand at a path here; a folder is told apart before the
// open, which would refuse it with a less helpful reason.
Reading read_bytes(const QString &file, QByteArray *bytes)
{
    Reading r;
    const QFileInfo info(file);
    if (!info.exists()) return r;
    if (!info.isFile()) {
        r.state = Reading::State::not_a_file;
        r.why = info.isDir() ? QStringLiteral("是一个文件夹") : QStringLiteral("不是普通文件");
        return r;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        r.state = Reading::State::not_a_file;
        r.why = in.errorString();
        return r;
    }
    if (in.size() > UnfinishedRows::max_file_bytes)
        return damaged(QStringLiteral("文件过大（%1 字节）").arg(in.size()));
    *bytes = in.readAll();
    if (in.error() != QFileDevice::NoError || bytes->size() != in.size())
        return damaged(in.errorString());
    r.state = Reading::State::read;
    return r;
}
#else
// The file's bytes, opened so that a fifo or a device at its path never blocks the reader.
Reading read_bytes(const QString &file, QByteArray *bytes)
{
    Reading r;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) {
            r.state = Reading::State::not_a_file;
            r.why = QString::fromLocal8Bit(strerror(errno));
        }
        return r;
    }
    const FileHandle handle(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        r.state = Reading::State::not_a_file;
        r.why = QString::fromLocal8Bit(strerror(errno));
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.state = Reading::State::not_a_file;
        r.why =
            S_ISDIR(st.st_mode) ? QStringLiteral("是一个文件夹") : QStringLiteral("不是普通文件");
        return r;
    }
    if (st.st_size > UnfinishedRows::max_file_bytes)
        return damaged(QStringLiteral("文件过大（%1 字节）").arg(qint64(st.st_size)));
    bytes->resize(int(st.st_size));
    qint64 got = 0;
    while (got < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + got, size_t(bytes->size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return damaged(QString::fromLocal8Bit(strerror(n < 0 ? errno : EIO)));
        got += n;
    }
    r.state = Reading::State::read;
    return r;
}
#endif

KeptRow row_from(const QJsonObject &o)
{
    return KeptRow{o.value(key_grade).toString(),     o.value(key_week).toString(),
                   o.value(key_subject).toString(),   o.value(key_lesson).toString(),
                   o.value(key_path).toString(),      o.value(key_id).toString(),
                   o.value(key_file).toString(),      o.value(key_site).toString(),
                   o.value(key_incomplete).toString()};
}

}  // namespace

// Far more than a term's table; a damaged file is not read into memory whole.
qint64 UnfinishedRows::max_file_bytes = 32 * 1024 * 1024;

UnfinishedRows::Reading UnfinishedRows::read(const QString &file)
{
    QByteArray bytes;
    Reading r = read_bytes(file, &bytes);
    if (r.state != Reading::State::read) return r;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return damaged(QStringLiteral("无法解析（第 %1 字节）").arg(error.offset));
    const QJsonObject top = doc.object();
    if (top.value(QStringLiteral("version")).toInt() != format_version)
        return damaged(QStringLiteral("格式版本不符"));
    r.kept.folder = top.value(QStringLiteral("folder")).toString();
    const QJsonArray rows = top.value(QStringLiteral("rows")).toArray();
    r.kept.rows.reserve(rows.size());
    for (const QJsonValue &v : rows) {
        KeptRow row = row_from(v.toObject());
        if (row.lesson.isEmpty() || row.file_name.isEmpty()) continue;
        r.kept.rows << std::move(row);
    }
    return r;
}

UnfinishedRows UnfinishedRows::load(const QString &file) { return read(file).kept; }

bool UnfinishedRows::save(const QString &file) const
{
    QJsonArray list;
    for (const KeptRow &row : rows) {
        QJsonObject o{{key_grade, row.grade},   {key_week, row.week}, {key_subject, row.subject},
                      {key_lesson, row.lesson}, {key_path, row.path}, {key_id, row.id},
                      {key_file, row.file_name}};
        if (!row.site.isEmpty()) o.insert(key_site, row.site);
        if (!row.incomplete.isEmpty()) o.insert(key_incomplete, row.incomplete);
        list.append(o);
    }
    const QJsonObject top{{QStringLiteral("version"), format_version},
                          {QStringLiteral("folder"), folder},
                          {QStringLiteral("rows"), list}};
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(QJsonDocument(top).toJson(QJsonDocument::Compact));
    return out.commit();
}

QString set_aside(const QString &file)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = file + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = file + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    return QFile::rename(file, aside) ? aside : QString();
}

FinishedRecord::FinishedRecord(const QString &root)
{
    QByteArray text;
    try {
        text = SafeDir::open_root(root, false).read_all(QStringLiteral("ydown.txt"));
    } catch (const DownloadError &) {
        return;
    }
    for (QByteArray &l : text.split('\n')) {
        if (l.endsWith('\r')) l.chop(1);
        lines.insert(QString::fromUtf8(l));
    }
}

bool FinishedRecord::has(const KeptRow &row) const
{
    return lines.contains(shown_text(row.file_name + row.id));
}

bool recorded_as_finished(const QString &root, const KeptRow &row)
{
    return FinishedRecord(root).has(row);
}
