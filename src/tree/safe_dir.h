#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "tree/file_handle.h"

// A folder of the download tree held open by its handle: every file and folder below it
// is reached relative to the handle and never through a symbolic link, so a link planted
// in the tree cannot send a write or a removal elsewhere. Failures throw DownloadError
// with a reason the user can read.
class SafeDir {
public:
    enum class Kind { absent, file, folder, link, other };

    SafeDir() = default;
    SafeDir(SafeDir &&other) noexcept;
    SafeDir &operator=(SafeDir &&other) noexcept;
    SafeDir(const SafeDir &) = delete;
    SafeDir &operator=(const SafeDir &) = delete;
    ~SafeDir();

    // The download root (or a folder by its path), created with its parents when absent
    // and asked to. It may itself be a link.
    static SafeDir open_root(const QString &path, bool create = true);
    // A folder directly inside, created when absent; a link or a file there is refused.
    SafeDir open_folder(const QString &name) const;

    Kind kind(const QString &name) const;
    QString path() const { return where; }
    QString path_of(const QString &name) const;
    int handle() const { return fd; }

    // Creates a new empty file, open for reading and writing; whatever already has the
    // name is refused.
    FileHandle create_file(const QString &name) const;
    // Opens a file that must be a plain file, never a link; returns the descriptor.
    int open_file(const QString &name, int flags, bool may_create = false) const;
    // Appends one line, creating the file when absent.
    void append(const QString &name, const QByteArray &bytes) const;
    QByteArray read_all(const QString &name) const;
    // Fails unless the file can be opened for appending; an absent file passes.
    void check_appendable(const QString &name) const;

    // Removes every plain file whose name own() accepts; calls pump now and then.
    void remove_files(const std::function<bool(const QString &)> &own,
                      const std::function<void()> &pump = {}) const;
    // Calls visit for every entry name; stops when it returns false.
    void each_entry(const std::function<bool(const QString &)> &visit) const;
    // The size of a plain file directly inside, -1 for anything else.
    qint64 file_size(const QString &name) const;
    // Seconds since the entry was last changed, -1 when it is absent.
    qint64 age_seconds(const QString &name) const;
    // Removes a folder directly inside when it is empty; false when it is not, or is no folder.
    bool remove_empty_folder(const QString &name) const;
    // Takes the folder for this process alone, until the handle closes; false when
    // another process holds it.
    bool try_lock() const;

    // Throws the refusal for something of this kind standing at a path.
    [[noreturn]] static void refuse(Kind kind, const QString &path);

private:
    SafeDir(int fd, const QString &where) : fd(fd), where(where) {}

    int fd = -1;
    QString where;
#ifdef _WIN32
    // The folder taken by try_lock, held as long as this object.
    mutable int lock = -1;
#endif
};

// What would make the whole batch unsafe in the root: the cache folder or the record
// being a symbolic link. Empty when there is nothing.
QString root_hazard(const QString &root);
