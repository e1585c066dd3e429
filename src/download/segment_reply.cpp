#include "download/segment_reply.h"

#include <zlib.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "download/download_error.h"

namespace {

constexpr int inflate_buffer_bytes = 256 * 1024;
constexpr int html_head_bytes = 512;

DownloadError refused(const QString &why, const QString &file)
{
    return DownloadError(FailureKind::stated,
                         why + QStringLiteral("（%1）").arg(QFileInfo(file).fileName()));
}

// "bytes first-last/total" must name exactly the asked bytes.
bool range_matches(const QByteArray &content_range, const ByteRange &range)
{
    static const QRegularExpression form(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(content_range));
    if (!m.hasMatch()) return false;
    bool first_ok = false, last_ok = false;
    const qint64 first = m.captured(1).toLongLong(&first_ok);
    const qint64 last = m.captured(2).toLongLong(&last_ok);
    return first_ok && last_ok && first == range.offset && last == range.last();
}

// zlib and gzip wrappers are told apart by zlib itself; a bare deflate stream has neither.
int window_bits(const QByteArray &encoding, const QByteArray &head)
{
    if (encoding != "deflate") return 15 + 32;
    const bool zlib_header = head.size() >= 2 && (uchar(head[0]) & 0x0f) == 8 &&
                             ((uchar(head[0]) << 8) | uchar(head[1])) % 31 == 0;
    return zlib_header ? 15 : -15;
}

void inflate_into(const QString &file, const QByteArray &encoding, QFile &out);

// Inflates file into file + ".plain", then puts that in its place; memory stays bounded.
void inflate_file(const QString &file, const QByteArray &encoding)
{
    QFile out(file + QStringLiteral(".plain"));
    try {
        inflate_into(file, encoding, out);
    } catch (...) {
        out.close();
        out.remove();
        throw;
    }
    if (!QFile::remove(file) || !QFile::rename(out.fileName(), file))
        throw DownloadError(QStringLiteral("cannot replace %1").arg(file));
}

void inflate_into(const QString &file, const QByteArray &encoding, QFile &out)
{
    const DownloadError corrupt = refused(QStringLiteral("压缩的分段无法解开"), file);
    QFile in(file);
    const QString plain_name = out.fileName();
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DownloadError(QStringLiteral("cannot inflate %1").arg(file));

    z_stream z{};
    if (inflateInit2(&z, window_bits(encoding, in.peek(2))) != Z_OK) throw corrupt;
    struct End {
        z_stream &z;
        ~End() { inflateEnd(&z); }
    } end{z};

    QByteArray input(inflate_buffer_bytes, Qt::Uninitialized);
    QByteArray output(inflate_buffer_bytes, Qt::Uninitialized);
    int status = Z_OK;
    for (;;) {
        if (z.avail_in == 0) {
            const qint64 got = in.read(input.data(), input.size());
            if (got < 0) throw DownloadError(QStringLiteral("cannot read %1").arg(file));
            if (got == 0) break;
            z.next_in = reinterpret_cast<Bytef *>(input.data());
            z.avail_in = uInt(got);
        }
        if (status == Z_STREAM_END) {
            // Another gzip member follows the first one.
            if (inflateReset(&z) != Z_OK) throw corrupt;
        }
        z.next_out = reinterpret_cast<Bytef *>(output.data());
        z.avail_out = uInt(output.size());
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) throw corrupt;
        const qint64 produced = output.size() - qint64(z.avail_out);
        if (out.write(output.constData(), produced) != produced)
            throw DownloadError(QStringLiteral("cannot write %1").arg(plain_name));
        if (status == Z_BUF_ERROR && z.avail_in != 0) throw corrupt;
    }
    // Output may still be pending inside zlib when the input ran out.
    while (status == Z_OK || status == Z_BUF_ERROR) {
        z.next_out = reinterpret_cast<Bytef *>(output.data());
        z.avail_out = uInt(output.size());
        status = inflate(&z, Z_FINISH);
        const qint64 produced = output.size() - qint64(z.avail_out);
        if (out.write(output.constData(), produced) != produced)
            throw DownloadError(QStringLiteral("cannot write %1").arg(plain_name));
        if (produced == 0 && status != Z_STREAM_END) break;
    }
    if (status != Z_STREAM_END) throw corrupt;
    in.close();
    if (!out.flush()) throw DownloadError(QStringLiteral("cannot write %1").arg(plain_name));
    out.close();
}

}  // namespace

bool looks_like_html_page(const QByteArray &content_type, const QByteArray &head)
{
    if (!content_type.trimmed().toLower().startsWith("text/html")) return false;
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
    text = text.trimmed().toLower();
    return text.startsWith("<!doctype html") || text.startsWith("<html");
}

void accept_segment_reply(const net::Result &reply, const QString &file, const ByteRange &range)
{
    const QByteArray encoding = reply.content_encoding.trimmed().toLower();
    const bool encoded = !encoding.isEmpty() && encoding != "identity";
    const qint64 size = QFileInfo(file).size();

    if (range.whole()) {
        if (reply.status == 206) throw refused(QStringLiteral("服务器只送来了分段的一部分"), file);
        if (reply.status != 200)
            throw refused(QStringLiteral("服务器对分段的回答不对（HTTP %1）").arg(reply.status),
                          file);
    } else {
        if (encoded) throw refused(QStringLiteral("服务器把分段范围压缩后送来，无法使用"), file);
        // A server that ignores Range still sends the asked bytes when they are the whole file.
        const bool whole_file_is_range =
            reply.status == 200 && range.offset == 0 && size == range.length;
        if (!whole_file_is_range) {
            if (reply.status != 206)
                throw refused(
                    QStringLiteral("服务器不支持按范围下载分段（HTTP %1）").arg(reply.status),
                    file);
            if (!range_matches(reply.content_range, range))
                throw refused(QStringLiteral("服务器送来的分段范围不是所要的（%1）")
                                  .arg(QString::fromLatin1(reply.content_range.left(100))),
                              file);
            if (size != range.length)
                throw refused(QStringLiteral("分段范围的长度不对：应为%1字节，收到%2字节")
                                  .arg(range.length)
                                  .arg(size),
                              file);
        }
    }

    if (encoded) {
        if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate")
            throw refused(QStringLiteral("分段使用了无法解开的压缩方式：%1")
                              .arg(QString::fromLatin1(encoding.left(50))),
                          file);
        inflate_file(file, encoding);
    }

    QFile body(file);
    if (!body.open(QIODevice::ReadOnly))
        throw DownloadError(QStringLiteral("cannot read %1").arg(file));
    if (looks_like_html_page(reply.content_type, body.read(html_head_bytes)))
        throw refused(QStringLiteral("服务器送来的是网页而不是视频"), file);
}
