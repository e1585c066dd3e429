#pragma once

// Shared by the reliability tests: the download tree as a map, and checks on where files lie.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

#include "tree/names.h"

namespace tree_fixture {

// Relative path -> bytes of every file below root; anything under skip_dir is left out.
inline QMap<QString, QByteArray> snapshot(const QString &root, const QString &skip_dir = {})
{
    QMap<QString, QByteArray> files;
    const QDir base(root);
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = base.relativeFilePath(path);
        if (!skip_dir.isEmpty() && rel.startsWith(skip_dir + QLatin1Char('/'))) continue;
        QFile f(path);
        files.insert(rel, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

// Every entry below root whose folder is not one of the allowed ones (relative to root,
// "" for root itself); folders count as entries too.
inline QStringList misplaced(const QString &root, const QStringList &allowed_folders)
{
    QStringList out;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString folder = base.relativeFilePath(QFileInfo(path).path());
        if (folder == QLatin1String(".")) folder.clear();
        // A lesson's own cache folder lies inside the cache.
        const QString parent = QFileInfo(folder).path();
        if (parent == QLatin1String("cache") &&
            is_lesson_cache_folder_name(QFileInfo(folder).fileName()))
            folder = parent;
        if (!allowed_folders.contains(folder)) out << base.relativeFilePath(path);
    }
    return out;
}

// What the cache holds besides lesson folders of the program's own files, as a lesson that
// stopped short keeps them.
inline QStringList loose_in_cache(const QString &root)
{
    QStringList out;
    const QDir cache(root + QStringLiteral("/cache"));
    for (const QFileInfo &e : cache.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                  QDir::Hidden | QDir::System)) {
        if (!e.isDir() || e.isSymLink() || !is_lesson_cache_folder_name(e.fileName())) {
            out << e.fileName();
            continue;
        }
        for (const QFileInfo &f : QDir(e.filePath())
                                      .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                     QDir::Hidden | QDir::System))
            if (f.isSymLink() || !f.isFile() ||
                !(is_cache_file_name(f.fileName()) || f.fileName() == kept_list_name))
                out << e.fileName() + QLatin1Char('/') + f.fileName();
    }
    return out;
}

inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace tree_fixture
