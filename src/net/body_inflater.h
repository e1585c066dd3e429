#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace net {

// Undoes a gzip or deflate content encoding as the body arrives, a received chunk at a
// time, so no compressed copy is kept and no call runs longer than one chunk takes. The
// inflated size is bounded against the compressed size and in absolute terms: a body
// that inflates past either is refused, not written.
class BodyInflater {
public:
    enum class Step { ok, corrupt, too_large, write_failed };
    // Receives inflated bytes; false when they could not be written (errno says why).
    using Out = std::function<bool(const char *, size_t)>;

    static constexpr qint64 max_ratio = 64;
    static constexpr qint64 max_bytes = qint64(1) << 30;

    // Whether the encoding is one this class undoes.
    static bool handles(const QByteArray &encoding);

    BodyInflater(const QByteArray &encoding, Out out, qint64 cap = max_bytes);
    ~BodyInflater();
    BodyInflater(const BodyInflater &) = delete;
    BodyInflater &operator=(const BodyInflater &) = delete;

    Step feed(const char *data, size_t size);
    // After the last byte: the stream must have ended properly.
    Step finish();

    qint64 inflated() const { return out_bytes; }

private:
    Step start(const QByteArray &head);
    Step run(const char *data, size_t size);

    struct Stream;
    std::unique_ptr<Stream> z;
    QByteArray encoding;
    Out out;
    qint64 cap;
    QByteArray pending;  // the first bytes, until the stream's form can be told
    qint64 in_bytes = 0;
    qint64 out_bytes = 0;
    bool ended = false;  // the last member ended with the input so far
};

}  // namespace net
