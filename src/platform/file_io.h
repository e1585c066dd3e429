#pragma once

#include <QtGlobal>

// File descriptors are this program's currency on every system: on Windows they are the
// C runtime's descriptors over Win32 handles (_open_osfhandle), so one FileHandle, one
// SafeDir::open_file and one errno serve both. What the C library lacks there lives here.
// Every call fails with -1 or false and errno set; on Windows the Win32 error is mapped
// to the nearest errno (a full disk to ENOSPC).
namespace platform {

// Reads or writes at an offset without moving the descriptor's position; the count done.
qint64 read_at(int fd, void *data, qint64 size, qint64 offset);
qint64 write_at(int fd, const void *data, qint64 size, qint64 offset);
qint64 file_size(int fd);
bool set_size(int fd, qint64 size);
// The file's data on the disk before this returns.
bool flush_to_disk(int fd);
// A write refused because the disk or the user's share of it is full.
bool is_disk_full(int error);
// A file of no name for scratch bytes, open for reading and writing, gone once closed.
int scratch_file(const char *name);

}  // namespace platform
