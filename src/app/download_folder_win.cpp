#include <windows.h>

#include <string>

#include "app/download_folder.h"

namespace download_folder {

namespace {

Drive probe(const wchar_t *root)
{
    const UINT type = GetDriveTypeW(root);
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) return Drive::absent;
    DWORD flags = 0;
    // An empty disc drive has no volume: as good as no drive.
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return Drive::absent;
    if (flags & FILE_READ_ONLY_VOLUME) return Drive::not_writable;
    // The tree is folders under the root, and a drive's root often lets users make folders
    // but not files: a folder made and taken away again tells.
    const std::wstring trial = std::wstring(root) + L"korvane-" +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(GetTickCount64());
    if (!CreateDirectoryW(trial.c_str(), nullptr)) return Drive::not_writable;
    RemoveDirectoryW(trial.c_str());
    return Drive::writable;
}

}  // namespace

Drive look_at_d()
{
    DWORD before = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &before);
    const Drive d = probe(L"D:\\");
    SetThreadErrorMode(before, nullptr);
    return d;
}

}  // namespace download_folder
