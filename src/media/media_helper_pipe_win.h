#pragma once

#include <windows.h>

#include <QByteArray>
#include <memory>

// Our end of a pipe to the media program, with overlapped I/O so that a wait is bounded:
// at most one read or write in flight, into a buffer of its own.
class PipeEnd {
public:
    enum class Direction { to_program, from_program };
    enum class Read { some_or_none, closed };

    // A pipe under a name of its own, with no second instance, and its other end opened
    // at once, so nothing else can come between; theirs is that end, for the program
    // (made inheritable only when it is started). Null when it cannot be made.
    static std::unique_ptr<PipeEnd> make(Direction direction, HANDLE &theirs);
    ~PipeEnd();
    PipeEnd(const PipeEnd &) = delete;
    PipeEnd &operator=(const PipeEnd &) = delete;

    // Writes bytes after the write before them, each waited for up to wait_ms; false when
    // they are not known to be through (left out behind a write still in flight, or the
    // program gone: ERROR_BROKEN_PIPE, ERROR_NO_DATA).
    bool write_all(const QByteArray &bytes, int wait_ms);
    // Appends what the program said to into, waiting up to wait_ms for the first of it,
    // while into holds less than most; closed once the program closed its end.
    Read read_into(QByteArray &into, int wait_ms, int most);

private:
    explicit PipeEnd(HANDLE handle);
    // Waits up to wait_ms for the operation in flight; false when it is still on.
    bool settle(int wait_ms, DWORD &done);

    HANDLE handle;
    HANDLE event;
    OVERLAPPED io{};
    bool pending = false;
    bool broken = false;
    QByteArray out;
    char in[4096];
};
