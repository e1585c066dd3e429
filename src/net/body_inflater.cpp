#include "net/body_inflater.h"

#include <zlib.h>

namespace net {

namespace {

constexpr size_t out_chunk_bytes = 64 * 1024;

// zlib and gzip wrappers are told apart by zlib itself; a bare deflate stream has neither.
int window_bits(const QByteArray &encoding, const QByteArray &head)
{
    if (encoding != "deflate") return 15 + 32;
    const bool zlib_header = head.size() >= 2 && (uchar(head[0]) & 0x0f) == 8 &&
                             ((uchar(head[0]) << 8) | uchar(head[1])) % 31 == 0;
    return zlib_header ? 15 : -15;
}

}  // namespace

struct BodyInflater::Stream {
    z_stream s{};
    bool ready = false;
    ~Stream()
    {
        if (ready) inflateEnd(&s);
    }
};

bool BodyInflater::handles(const QByteArray &encoding)
{
    const QByteArray e = encoding.trimmed().toLower();
    return e == "gzip" || e == "x-gzip" || e == "deflate";
}

BodyInflater::BodyInflater(const QByteArray &encoding, Out out, qint64 cap)
    : z(new Stream), encoding(encoding.trimmed().toLower()), out(std::move(out)), cap(cap)
{
}

BodyInflater::~BodyInflater() = default;

BodyInflater::Step BodyInflater::start(const QByteArray &head)
{
    if (inflateInit2(&z->s, window_bits(encoding, head)) != Z_OK) return Step::corrupt;
    z->ready = true;
    return Step::ok;
}

BodyInflater::Step BodyInflater::feed(const char *data, size_t size)
{
    in_bytes += qint64(size);
    if (z->ready) return run(data, size);
    pending.append(data, int(size));
    // A deflate body's first two bytes tell whether it carries a zlib header.
    if (pending.size() < 2) return Step::ok;
    const QByteArray head = std::move(pending);
    pending.clear();
    const Step started = start(head);
    return started == Step::ok ? run(head.constData(), size_t(head.size())) : started;
}

BodyInflater::Step BodyInflater::run(const char *data, size_t size)
{
    char buffer[out_chunk_bytes];
    z_stream &s = z->s;
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    s.avail_in = uInt(size);
    for (;;) {
        if (ended) {
            if (s.avail_in == 0) break;
            // Another gzip member follows the first one.
            if (inflateReset(&s) != Z_OK) return Step::corrupt;
            ended = false;
        }
        s.next_out = reinterpret_cast<Bytef *>(buffer);
        s.avail_out = uInt(sizeof buffer);
        const int status = inflate(&s, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return Step::corrupt;
        const size_t produced = sizeof buffer - s.avail_out;
        out_bytes += qint64(produced);
        // Checked before the bytes land: a bomb never reaches the disk past its bound.
        if (out_bytes > cap || out_bytes > max_ratio * in_bytes) return Step::too_large;
        if (produced > 0 && !out(buffer, produced)) return Step::write_failed;
        if (status == Z_STREAM_END) {
            ended = true;
            continue;
        }
        if (s.avail_out != 0) {
            // All the output this input gives is out; input left over means zlib is stuck.
            if (s.avail_in != 0) return Step::corrupt;
            break;
        }
    }
    return Step::ok;
}

BodyInflater::Step BodyInflater::finish()
{
    if (!z->ready && !pending.isEmpty()) {
        const QByteArray head = std::move(pending);
        pending.clear();
        const Step started = start(head);
        if (started != Step::ok) return started;
        const Step last = run(head.constData(), size_t(head.size()));
        if (last != Step::ok) return last;
    }
    return ended ? Step::ok : Step::corrupt;
}

}  // namespace net
