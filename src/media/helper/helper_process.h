#pragma once

#include <string>

// What korvane-media does with its own process, which differs by system.
namespace helper_process {

// Keeps the process to what the window handed it: no core files or crash dialogs, no
// signals for a window gone, no more memory than a lesson needs. False when the window
// has already gone.
bool harden();

// Waits for the window's first message: what to do ("check" or "convert"), the slice of
// time between reports, the tests' fault switch, and the descriptors to work on (mp4 -1
// for a check). False when none came in time, or it made no sense.
bool take_lesson(std::string &mode, int &slice_ms, std::string &fault, int &lesson, int &mp4);

// The conversion is done, and the MP4 is to replace the lesson: where an open file cannot be
// replaced, or opened beside a handle that may rename it, both are closed here first.
// (Elsewhere this process holds them to its end, so that the last close of the lesson,
// which frees a large lesson's blocks, is not the window's.)
void let_go_of_files(int lesson, int mp4);

// Spare processor time only, for this process and the threads it starts.
void lower_priority();

// Stands still for good (a test's stalled program).
[[noreturn]] void stand_still();

// Crashes as a read of a bad address does (a test's fault).
[[noreturn]] void fault_on_a_bad_address();

// The reads of fd fail from here on, as on a failing disk (a test's fault).
void break_reads(int fd);

}  // namespace helper_process
