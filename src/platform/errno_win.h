#pragma once

#include <windows.h>

// errno is the error language of the whole program; Win32 and native errors are turned
// into the nearest errno here, so that every message and failure kind reads the same.
namespace platform {

int errno_from_win32(DWORD error);
// Sets errno from GetLastError() and returns it.
int set_errno_from_last_error();

}  // namespace platform
