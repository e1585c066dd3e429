#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "demo_stop.h"

namespace {

HANDLE stop_event = nullptr;
HANDLE parent = nullptr;

BOOL WINAPI on_console_event(DWORD)
{
    SetEvent(stop_event);
    // Windows ends the process once a close or log-off handler returns: wait for the stop.
    Sleep(INFINITE);
    return TRUE;
}

FILETIME started(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    return created;
}

// The process that started this one, if it still runs. Windows keeps only its id, which a
// later process may have taken: that one started after this one and is not the parent.
HANDLE open_parent()
{
    const DWORD self = GetCurrentProcessId();
    DWORD parent_id = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self) parent_id = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    if (parent_id == 0) return nullptr;
    const HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_id);
    if (!process) return nullptr;
    const FILETIME theirs = started(process);
    const FILETIME ours = started(GetCurrentProcess());
    if (CompareFileTime(&theirs, &ours) > 0 || WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        CloseHandle(process);
        return nullptr;
    }
    return process;
}

}  // namespace

bool prepare_stop(bool exit_with_parent)
{
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    if (exit_with_parent) {
        parent = open_parent();
        if (!parent) return false;
    }
    return true;
}

void wait_for_stop()
{
    const HANDLE waits[] = {stop_event, parent};
    WaitForMultipleObjects(parent ? 2 : 1, waits, FALSE, INFINITE);
}
