#include "media/helper/fd_io.h"

#include <cerrno>
#include <new>

#include "media/helper/growing_file.h"
#include "platform/file_io.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int buffer_bytes = 256 * 1024;

}  // namespace

FdIo::FdIo(int fd, bool writable, std::function<bool()> tick) : fd(fd), tick(std::move(tick))
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(buffer_bytes));
    if (buffer)
        io = avio_alloc_context(buffer, buffer_bytes, writable ? 1 : 0, this,
                                writable ? nullptr : &FdIo::read, writable ? &FdIo::write : nullptr,
                                &FdIo::seek);
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
}

FdIo::~FdIo()
{
    av_freep(&io->buffer);
    avio_context_free(&io);
}

int64_t FdIo::size() const
{
    // A demuxer that knows no size reads on to the end instead of looking there first.
    if (growing && !growing->is_complete()) return AVERROR(ENOSYS);
    return platform::file_size(fd);
}

bool FdIo::go_on()
{
    if (stop_seen || (tick && !tick())) stop_seen = true;
    return !stop_seen;
}

int FdIo::read(void *opaque, uint8_t *buf, int size)
{
    auto *self = static_cast<FdIo *>(opaque);
    if (!self->go_on()) return AVERROR_EXIT;
    if (self->growing && !self->growing->wait_past(self->pos)) return AVERROR_EXIT;
    for (;;) {
        const qint64 n = platform::read_at(self->fd, buf, size, self->pos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            self->last_errno = errno;
            return AVERROR(errno);
        }
        if (n == 0) return AVERROR_EOF;
        self->pos += n;
        return int(n);
    }
}

int FdIo::write(void *opaque, uint8_t *buf, int size)
{
    auto *self = static_cast<FdIo *>(opaque);
    if (!self->go_on()) return AVERROR_EXIT;
    int done = 0;
    while (done < size) {
        const qint64 n = platform::write_at(self->fd, buf + done, size - done, self->pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            self->last_errno = n < 0 ? errno : EIO;
            return AVERROR(self->last_errno);
        }
        done += int(n);
        self->pos += n;
    }
    if (self->after_write) self->after_write(size);
    return size;
}

int64_t FdIo::seek(void *opaque, int64_t offset, int whence)
{
    auto *self = static_cast<FdIo *>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return self->size();
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += self->pos;
            break;
        case SEEK_END: {
            const int64_t size = self->size();
            if (size < 0) return size == AVERROR(ENOSYS) ? size : AVERROR(errno);
            offset += size;
            break;
        }
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->pos = offset;
    return offset;
}
