#include "media/helper/helper_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "media/media_deadline.h"

namespace helper_process {

namespace {

// A crash ends the process at once, before any debugger or error report is started for it.
LONG WINAPI end_at_once(EXCEPTION_POINTERS *)
{
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool harden()
{
    // No dialog for a crash or a missing disk: the window hears of a program that ended.
    // (The window's job also ends this process when the window goes, and bounds its
    // memory.)
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_at_once);
    // The lines are bytes: no newline becomes CR LF.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    return true;
}

namespace {

// The value of a handle the window copied into this process, as a descriptor; -1 for none.
int descriptor_of(unsigned long long value, int flags)
{
    if (value == 0) return -1;
    const auto handle = reinterpret_cast<HANDLE>(static_cast<quintptr>(value));
    // Only a file is taken: a handle of anything else is no lesson.
    if (GetFileType(handle) != FILE_TYPE_DISK) return -1;
    return _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
}

bool read_exactly(HANDLE from, char *into, DWORD size)
{
    for (DWORD at = 0; at < size;) {
        DWORD n = 0;
        if (!ReadFile(from, into + at, size - at, &n, nullptr) || n == 0) return false;
        at += n;
    }
    return true;
}

}  // namespace

// Waits for the first message, "MODE SLICE_MS FAULT LESSON MP4" padded to
// media_start_bytes, where LESSON and MP4 are the values of the handles the window copied
// into this process (0: none). A program not given a lesson within idle_ms ends.
bool take_lesson(std::string &mode, int &slice_ms, std::string &fault, int &lesson, int &mp4)
{
    static constexpr int idle_ms = 30000;
    static std::atomic<bool> given{false};
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
        if (!given) _exit(1);
    }).detach();
    char text[media_start_bytes + 1] = {};
    if (!read_exactly(GetStdHandle(STD_INPUT_HANDLE), text, media_start_bytes)) return false;
    given = true;
    char mode_text[16] = {}, fault_text[17] = {};
    unsigned long long lesson_value = 0, mp4_value = 0;
    if (std::sscanf(text, "%15s %d %16s %llu %llu", mode_text, &slice_ms, fault_text, &lesson_value,
                    &mp4_value) != 5)
        return false;
    mode = mode_text;
    fault = std::string(fault_text) == "-" ? "" : fault_text;
    slice_ms = std::max(0, slice_ms);
    lesson = descriptor_of(lesson_value, _O_RDONLY);
    mp4 = descriptor_of(mp4_value, _O_RDWR);
    return lesson >= 0 && ((mode == "check" && mp4 < 0) || (mode == "convert" && mp4 >= 0));
}

// A file open elsewhere is replaced only with POSIX semantics (Windows 10 1709 and later, on
// NTFS); a FAT drive, an older system or Wine refuse it. The MP4's handle may rename it
// (DELETE), and while one is open, a player that opens the MP4 without FILE_SHARE_DELETE,
// as most do, is refused.
void let_go_of_files(int lesson, int mp4)
{
    _close(lesson);
    _close(mp4);
}

void lower_priority() { SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS); }

void stand_still()
{
    for (;;) Sleep(INFINITE);
}

void fault_on_a_bad_address()
{
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

void break_reads(int fd)
{
    // The write end of a pipe: every read of it is refused.
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return;
    CloseHandle(read_end);
    const int broken = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY);
    if (broken >= 0) _dup2(broken, fd);
}

}  // namespace helper_process
