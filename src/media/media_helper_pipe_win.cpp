#include "media/media_helper_pipe_win.h"

#include <QRandomGenerator>
#include <QString>

namespace {

constexpr DWORD pipe_bytes = 64 * 1024;

std::wstring new_pipe_name()
{
    QRandomGenerator *random = QRandomGenerator::system();
    return QStringLiteral("\\\\.\\pipe\\korvane-media-%1-%2%3")
        .arg(GetCurrentProcessId())
        .arg(random->generate64(), 16, 16, QLatin1Char('0'))
        .arg(random->generate64(), 16, 16, QLatin1Char('0'))
        .toStdWString();
}

}  // namespace

std::unique_ptr<PipeEnd> PipeEnd::make(Direction direction, HANDLE &theirs)
{
    const bool outbound = direction == Direction::to_program;
    const std::wstring name = new_pipe_name();
    const HANDLE ours = CreateNamedPipeW(
        name.c_str(),
        (outbound ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, pipe_bytes,
        pipe_bytes, 0, nullptr);
    if (ours == INVALID_HANDLE_VALUE) return nullptr;
    std::unique_ptr<PipeEnd> end(new PipeEnd(ours));
    if (!end->event) return nullptr;
    theirs = CreateFileW(name.c_str(), outbound ? GENERIC_READ : GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    if (theirs == INVALID_HANDLE_VALUE) {
        theirs = nullptr;
        return nullptr;
    }
    // Connected already: the open above was the one client the pipe takes.
    const bool connected = ConnectNamedPipe(ours, &end->io);
    const DWORD error = GetLastError();
    if (!connected && error == ERROR_PIPE_CONNECTED) return end;
    end->pending = !connected && error == ERROR_IO_PENDING;  // cancelled as it goes
    CloseHandle(theirs);
    theirs = nullptr;
    return nullptr;
}

PipeEnd::PipeEnd(HANDLE handle) : handle(handle), event(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    io.hEvent = event;
}

PipeEnd::~PipeEnd()
{
    if (pending) {
        CancelIoEx(handle, &io);
        DWORD done = 0;
        GetOverlappedResult(handle, &io, &done, TRUE);
    }
    CloseHandle(handle);
    if (event) CloseHandle(event);
}

bool PipeEnd::settle(int wait_ms, DWORD &done)
{
    done = 0;
    if (!pending) return true;
    if (WaitForSingleObject(event, DWORD(wait_ms)) != WAIT_OBJECT_0) return false;
    pending = false;
    if (!GetOverlappedResult(handle, &io, &done, FALSE)) broken = true;
    return true;
}

bool PipeEnd::write_all(const QByteArray &bytes, int wait_ms)
{
    DWORD done = 0;
    if (broken || !settle(wait_ms, done) || broken) return false;
    out = bytes;
    io = OVERLAPPED{};
    io.hEvent = event;
    if (WriteFile(handle, out.constData(), DWORD(out.size()), &done, &io))
        return done == DWORD(out.size());
    if (GetLastError() != ERROR_IO_PENDING) {
        broken = true;  // the program has gone
        return false;
    }
    pending = true;
    return settle(wait_ms, done) && !broken && done == DWORD(out.size());
}

PipeEnd::Read PipeEnd::read_into(QByteArray &into, int wait_ms, int most)
{
    const auto take = [&](DWORD n) {
        if (into.size() < most) into.append(in, int(n));
    };
    for (bool waited = false;;) {
        DWORD n = 0;
        if (!pending) {
            io = OVERLAPPED{};
            io.hEvent = event;
            if (ReadFile(handle, in, sizeof in, &n, &io)) {
                take(n);
                if (n == 0) return Read::some_or_none;
                continue;
            }
            // ERROR_BROKEN_PIPE: the program closed its output, or ended.
            if (GetLastError() != ERROR_IO_PENDING) return Read::closed;
            pending = true;
        }
        if (!settle(waited ? 0 : wait_ms, n)) return Read::some_or_none;
        waited = true;
        if (broken) return Read::closed;
        take(n);
    }
}
