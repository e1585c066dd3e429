#include "media/probe_along.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "base/download_error.h"
#include "media/media_helper.h"

namespace {

constexpr int wait_ms = 15;

// A descriptor of the same file that can only read it.
int reader_of(int fd)
{
#ifdef _WIN32
    // An open of its own, never a copy of the writer's handle: a read at an offset moves
    // the position of the handle it is made through, and the lesson is written at its
    // position.
    const auto writer = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (writer == INVALID_HANDLE_VALUE) return -1;
    const HANDLE reader =
        ReOpenFile(writer, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reader == INVALID_HANDLE_VALUE) return -1;
    const int reader_fd = _open_osfhandle(reinterpret_cast<intptr_t>(reader), _O_RDONLY);
    if (reader_fd < 0) CloseHandle(reader);
    return reader_fd;
#else
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    const int reader = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    return reader >= 0 ? reader : fcntl(fd, F_DUPFD_CLOEXEC, 0);
#endif
}

}  // namespace

ProbeAlong::ProbeAlong(int fd) : fd(fd) {}

MediaHelper &ProbeAlong::started()
{
    if (!helper) {
        const int reader = reader_of(fd);
        helper = std::make_unique<MediaHelper>(MediaHelper::Mode::check, reader);
        if (reader >= 0) ::close(reader);
    }
    return *helper;
}

ProbeAlong::~ProbeAlong() = default;

void ProbeAlong::grew_to(qint64 bytes)
{
    if (bytes == size) return;
    size = bytes;
    started().grew_to(size);
}

void ProbeAlong::complete()
{
    started().complete(size);
    // The lesson now waits for it. Raising it back needs the right to lower a nice value
    // (root, or RLIMIT_NICE); without it the rest runs at the low priority.
    helper->raise_priority();
}

MediaFacts ProbeAlong::facts(const std::function<void()> &pump, const bool &stop)
{
    MediaFacts found;
    started();
    found.check_failed = true;  // until the program says otherwise
    QByteArray line;
    while (helper->wait(wait_ms)) {
        while (helper->take_line(line))
            if (read_facts_line(line, found)) {
                // Its last word: it exits on its own, and is not waited for.
                helper->finish();
                return found;
            }
        if (pump) pump();
        if (stop) {
            helper->end();
            throw DownloadAborted();
        }
        if (helper->past_deadline()) break;
    }
    helper->end();
    return found;
}
