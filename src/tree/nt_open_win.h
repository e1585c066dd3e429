#pragma once

#include <windows.h>

#include <QString>
#include <functional>

#include "tree/safe_dir.h"

// The Windows tree's handle operations: every name is opened relative to its folder's
// handle by the native call, which takes a name as it is (no device names, no path
// rewriting), and never through a symbolic link, junction or mount point. Failures give
// INVALID_HANDLE_VALUE or false with errno set.
namespace nt_tree {

// Any folder open for this is good for relative opens and listing.
constexpr ACCESS_MASK folder_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG open_folder_options = FILE_DIRECTORY_FILE;
constexpr ULONG open_file_options = FILE_NON_DIRECTORY_FILE;

// name directly inside dir (an empty name: dir itself again), with access and the native
// disposition (FILE_OPEN, FILE_CREATE, FILE_OPEN_IF...). A link, junction or mount point is
// opened as itself; a file kept in the cloud or the like through its filter. Shared for reading,
// writing and deletion, so that nothing this program holds open stands in the way of a rename or a
// removal.
HANDLE open_in(HANDLE dir, const QString &name, ACCESS_MASK access, ULONG disposition,
               ULONG options, ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
// What h is open on; a symbolic link, junction or mount point is a link.
SafeDir::Kind kind_of(HANDLE h);
SafeDir::Kind kind_in(HANDLE dir, const QString &name);

struct Identity {
    ULONGLONG volume = 0;
    unsigned char id[16] = {};
    bool operator==(const Identity &other) const;
};
bool identity_of(HANDLE h, Identity *out);

// The file or empty folder h is open on (with DELETE) goes when h closes.
bool remove_open(HANDLE h);
// Renames the file h is open on (with DELETE) to name in dir, replacing a file there.
bool rename_open(HANDLE h, HANDLE dir, const QString &name);
// Calls visit for each name in the folder dir; stops when it returns false.
bool list(HANDLE dir, const std::function<bool(const QString &)> &visit);

}  // namespace nt_tree
