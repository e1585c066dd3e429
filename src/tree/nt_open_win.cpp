#include "tree/nt_open_win.h"

#include <winternl.h>

#include <QVarLengthArray>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/errno_win.h"
#include "tree/names.h"

namespace nt_tree {

namespace {

constexpr NTSTATUS status_success = 0;
// MinGW's headers hide these behind a version _WIN32_WINNT never reaches.
constexpr auto file_disposition_info_ex = FILE_INFO_BY_HANDLE_CLASS(21);
// The native classes behind them: the rename is made natively, as the name must reach the
// file system as it is, relative to the folder's handle (kernel32's may rewrite it).
constexpr auto file_rename_information = FILE_INFORMATION_CLASS(10);
constexpr auto file_rename_information_ex = FILE_INFORMATION_CLASS(65);

// What a system answers for a class or a flag it does not know.
bool refused_as_unknown_status(NTSTATUS status)
{
    return status == NTSTATUS(0xC0000002L)      // not implemented
           || status == NTSTATUS(0xC0000003L)   // invalid info class
           || status == NTSTATUS(0xC000000DL)   // invalid parameter
           || status == NTSTATUS(0xC00000BBL);  // not supported
}

bool refused_as_unknown(DWORD error)
{
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// errno from a native status, through its Win32 error.
void set_errno_from_status(NTSTATUS status)
{
    errno = platform::errno_from_win32(RtlNtStatusToDosError(status));
}

bool attributes_of(HANDLE h, FILE_ATTRIBUTE_TAG_INFO *info)
{
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, info, sizeof *info)) return true;
    platform::set_errno_from_last_error();
    return false;
}

HANDLE open_native(HANDLE dir, const QString &name, ACCESS_MASK access, ULONG disposition,
                   ULONG options, ULONG share)
{
    UNICODE_STRING object_name;
    object_name.Buffer = const_cast<PWSTR>(reinterpret_cast<PCWSTR>(name.utf16()));
    object_name.Length = USHORT(name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS status =
        NtCreateFile(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, share, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status != status_success) {
        set_errno_from_status(status);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// A reparse point that names no other place: a file kept in the cloud, deduplicated or
// compressed by the system. It is read through its file system filter, as any program does.
bool stands_for_itself(HANDLE h)
{
    FILE_ATTRIBUTE_TAG_INFO info{};
    return attributes_of(h, &info) && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           !IsReparseTagNameSurrogate(info.ReparseTag);
}

}  // namespace

HANDLE open_in(HANDLE dir, const QString &name, ACCESS_MASK access, ULONG disposition,
               ULONG options, ULONG share)
{
    // One plain component or nothing: a separator, a stream name (":"), ".." or a name
    // Windows programs cannot use never reaches the native call.
    if (!name.isEmpty() && !is_plain_name(name)) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE h =
        open_native(dir, name, access, disposition, options | FILE_OPEN_REPARSE_POINT, share);
    if (h == INVALID_HANDLE_VALUE || !stands_for_itself(h)) return h;
    // Opened again through the filter; still the same file, or nothing is used.
    const HANDLE through = open_native(dir, name, access, FILE_OPEN, options, share);
    Identity first, second;
    const bool same = through != INVALID_HANDLE_VALUE && identity_of(h, &first) &&
                      identity_of(through, &second) && first == second;
    const int error = errno;
    CloseHandle(h);
    if (same) return through;
    if (through != INVALID_HANDLE_VALUE) CloseHandle(through);
    errno = through == INVALID_HANDLE_VALUE ? error : EBUSY;
    return INVALID_HANDLE_VALUE;
}

SafeDir::Kind kind_of(HANDLE h)
{
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!attributes_of(h, &info)) return SafeDir::Kind::absent;
    // Links and junctions (mount points among them) stand for another name.
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        IsReparseTagNameSurrogate(info.ReparseTag))
        return SafeDir::Kind::link;
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return SafeDir::Kind::folder;
    if (GetFileType(h) != FILE_TYPE_DISK) return SafeDir::Kind::other;
    return SafeDir::Kind::file;
}

SafeDir::Kind kind_in(HANDLE dir, const QString &name)
{
    const HANDLE h = open_in(dir, name, 0, FILE_OPEN, 0);
    if (h == INVALID_HANDLE_VALUE) return SafeDir::Kind::absent;
    const SafeDir::Kind kind = kind_of(h);
    CloseHandle(h);
    return kind;
}

bool Identity::operator==(const Identity &other) const
{
    return volume == other.volume && std::memcmp(id, other.id, sizeof id) == 0;
}

bool identity_of(HANDLE h, Identity *out)
{
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
        out->volume = info.VolumeSerialNumber;
        static_assert(sizeof info.FileId == sizeof out->id, "a file id is 128 bits");
        std::memcpy(out->id, &info.FileId, sizeof out->id);
        return true;
    }
    // Older systems and some file systems give only the 64-bit index.
    BY_HANDLE_FILE_INFORMATION old{};
    if (!GetFileInformationByHandle(h, &old)) {
        platform::set_errno_from_last_error();
        return false;
    }
    out->volume = old.dwVolumeSerialNumber;
    const quint64 index = (quint64(old.nFileIndexHigh) << 32) | old.nFileIndexLow;
    std::memset(out->id, 0, sizeof out->id);
    std::memcpy(out->id, &index, sizeof index);
    return true;
}

bool remove_open(HANDLE h)
{
    // POSIX semantics: the name goes at once, even while another handle keeps the file.
    FILE_DISPOSITION_INFO_EX ex{};
    ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
               FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    if (SetFileInformationByHandle(h, file_disposition_info_ex, &ex, sizeof ex)) return true;
    if (!refused_as_unknown(GetLastError())) {
        platform::set_errno_from_last_error();
        return false;
    }
    FILE_DISPOSITION_INFO plain{};
    plain.DeleteFile = TRUE;
    if (SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return true;
    platform::set_errno_from_last_error();
    return false;
}

bool rename_open(HANDLE h, HANDLE dir, const QString &name)
{
    if (!is_plain_name(name)) {
        errno = EINVAL;
        return false;
    }
    const DWORD name_bytes = DWORD(name.size() * sizeof(wchar_t));
    QVarLengthArray<char, 1024> buffer(int(sizeof(FILE_RENAME_INFO) + name_bytes));
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    std::memset(buffer.data(), 0, size_t(buffer.size()));
    info->RootDirectory = dir;
    info->FileNameLength = name_bytes;
    std::memcpy(info->FileName, name.utf16(), name_bytes);
    // Replaces even a file another program holds open for reading, as rename(2) does.
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    IO_STATUS_BLOCK io{};
    NTSTATUS status =
        NtSetInformationFile(h, &io, info, ULONG(buffer.size()), file_rename_information_ex);
    if (refused_as_unknown_status(status)) {
        // Before Windows 10 1709, and on file systems without the semantics.
        info->Flags = 0;
        info->ReplaceIfExists = TRUE;
        status = NtSetInformationFile(h, &io, info, ULONG(buffer.size()), file_rename_information);
    }
    if (status == status_success) return true;
    set_errno_from_status(status);
    return false;
}

bool list(HANDLE dir, const std::function<bool(const QString &)> &visit)
{
    // A listing of its own: the folder's handle may be listed by an outer loop meanwhile.
    const HANDLE h = open_in(dir, QString(), folder_access, FILE_OPEN, open_folder_options);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Each listing its own buffer: visit may list another folder meanwhile.
    std::vector<quint64> words(64 * 1024 / sizeof(quint64));
    char *const buffer = reinterpret_cast<char *>(words.data());
    const DWORD buffer_bytes = DWORD(words.size() * sizeof(quint64));
    FILE_INFO_BY_HANDLE_CLASS what = FileIdBothDirectoryRestartInfo;
    bool ok = true;
    for (bool more = true; more;) {
        if (!GetFileInformationByHandleEx(h, what, buffer, buffer_bytes)) {
            ok = GetLastError() == ERROR_NO_MORE_FILES;
            if (!ok) platform::set_errno_from_last_error();
            break;
        }
        what = FileIdBothDirectoryInfo;
        for (const char *at = buffer;;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            const QString name = QString::fromWCharArray(
                entry->FileName, int(entry->FileNameLength / sizeof(WCHAR)));
            if (name != QLatin1String(".") && name != QLatin1String("..") && !visit(name)) {
                more = false;
                break;
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    const int error = errno;
    CloseHandle(h);
    errno = error;
    return ok;
}

}  // namespace nt_tree
