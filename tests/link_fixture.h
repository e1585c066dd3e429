#pragma once

// Links planted in a test's tree, and a file put under another's name, on every system.

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <unistd.h>

#include <cstdio>
#endif

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QString>
#include <QTemporaryDir>
#include <cstring>

namespace link_fixture {

enum class LinkKind { to_file, to_folder, dangling, junction };

#ifdef _WIN32
inline std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

inline bool is_reparse_point(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction (a mount point to a folder), as mklink /J makes it.
inline bool make_junction(const QString &target, const QString &at)
{
    if (!QDir().mkpath(at)) return false;
    const HANDLE dir =
        CreateFileW(wide(at).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + wide(QFileInfo(target).absoluteFilePath());
    const WORD name_bytes = WORD(substitute.size() * sizeof(wchar_t));
    struct Header {
        DWORD tag;
        WORD length, reserved, substitute_offset, substitute_length, print_offset, print_length;
    };
    QByteArray buffer(int(sizeof(Header) + name_bytes + 2 * sizeof(wchar_t)), '\0');
    auto *header = reinterpret_cast<Header *>(buffer.data());
    header->tag = IO_REPARSE_TAG_MOUNT_POINT;
    header->length = WORD(buffer.size() - 8);
    header->substitute_length = name_bytes;
    header->print_offset = WORD(name_bytes + sizeof(wchar_t));
    std::memcpy(buffer.data() + sizeof(Header), substitute.data(), name_bytes);
    DWORD done = 0;
    const BOOL made = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      DWORD(buffer.size()), nullptr, 0, &done, nullptr);
    CloseHandle(dir);
    return made && is_reparse_point(at);
}
#endif

// Plants a link of the kind at the path; false where this system cannot make one.
inline bool make_link(LinkKind kind, const QString &target, const QString &at)
{
#ifdef _WIN32
    if (kind == LinkKind::junction) return make_junction(target, at);
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                        (kind == LinkKind::to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    // Some systems answer yes and make nothing: the link is looked for.
    return CreateSymbolicLinkW(wide(at).c_str(), wide(target).c_str(), flags) &&
           is_reparse_point(at);
#else
    if (kind == LinkKind::junction) return false;
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
#endif
}

// Puts the file at from under the name to, in place of what is there.
inline bool replace_with(const QString &from, const QString &to)
{
#ifdef _WIN32
    // An open file cannot be replaced here, but it can be moved aside.
    return MoveFileExW(wide(to).c_str(), wide(to + ".aside").c_str(), 0) &&
           MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0);
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

inline bool write_probe(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// Whether make_link can plant a link here at all (Wine answers yes and makes none).
inline bool links_can_be_made()
{
    static const bool can = [] {
        QTemporaryDir dir;
        return dir.isValid() && write_probe(dir.path() + QStringLiteral("/target")) &&
               make_link(LinkKind::to_file, dir.path() + QStringLiteral("/target"),
                         dir.path() + QStringLiteral("/link"));
    }();
    return can;
}

}  // namespace link_fixture

Q_DECLARE_METATYPE(link_fixture::LinkKind)
