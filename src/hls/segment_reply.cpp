#include "hls/segment_reply.h"

#include <QRegularExpression>
#include <cerrno>

#include "base/download_error.h"
#include "platform/file_io.h"

namespace {

constexpr int html_head_bytes = 512;

DownloadError refused(const QString &why, const QString &name)
{
    return DownloadError(FailureKind::stated, why + QStringLiteral("（%1）").arg(name));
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

[[noreturn]] void unreadable(const QString &name)
{
    throw DownloadError(failure_kind_of_errno(errno), QStringLiteral("cannot read %1").arg(name));
}

qint64 size_of(int fd, const QString &name)
{
    const qint64 size = platform::file_size(fd);
    if (size < 0) unreadable(name);
    return size;
}

QByteArray head_of(int fd, const QString &name)
{
    QByteArray head(html_head_bytes, Qt::Uninitialized);
    qint64 got;
    do {
        got = platform::read_at(fd, head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) unreadable(name);
    head.truncate(int(got));
    return head;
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

void accept_segment_reply(const net::Result &reply, int fd, const QString &name,
                          const ByteRange &range)
{
    const QByteArray encoding = reply.content_encoding.trimmed().toLower();
    const bool encoded = !encoding.isEmpty() && encoding != "identity";
    const qint64 size = size_of(fd, name);

    if (range.whole()) {
        if (reply.status == 206) throw refused(QStringLiteral("服务器只送来了分段的一部分"), name);
        if (reply.status != 200)
            throw refused(QStringLiteral("服务器对分段的回答不对（HTTP %1）").arg(reply.status),
                          name);
    } else {
        if (encoded) throw refused(QStringLiteral("服务器把分段范围压缩后送来，无法使用"), name);
        // A server that ignores Range still sends the asked bytes when they are the whole file.
        const bool whole_file_is_range =
            reply.status == 200 && range.offset == 0 && size == range.length;
        if (!whole_file_is_range) {
            if (reply.status != 206)
                throw refused(
                    QStringLiteral("服务器不支持按范围下载分段（HTTP %1）").arg(reply.status),
                    name);
            if (!range_matches(reply.content_range, range))
                throw refused(QStringLiteral("服务器送来的分段范围不是所要的（%1）")
                                  .arg(QString::fromLatin1(reply.content_range.left(100))),
                              name);
            if (size != range.length)
                throw refused(QStringLiteral("分段范围的长度不对：应为%1字节，收到%2字节")
                                  .arg(range.length)
                                  .arg(size),
                              name);
        }
    }

    // The transfer inflates gzip and deflate on the way in; anything else stays unusable.
    if (encoded && !reply.decoded)
        throw refused(QStringLiteral("分段使用了无法解开的压缩方式：%1")
                          .arg(QString::fromLatin1(encoding.left(50))),
                      name);

    if (looks_like_html_page(reply.content_type, head_of(fd, name)))
        throw refused(QStringLiteral("服务器送来的是网页而不是视频"), name);
}
