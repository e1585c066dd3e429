#include "download/join_parts.h"

#include <openssl/evp.h>

#include <QFile>
#include <QFileInfo>
#include <memory>

#include "download/download_error.h"

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

JoinPart part_for(const QString &file, const SegmentKey &key, const StreamKeys &keys)
{
    if (!key.encrypted()) return {file, {}, {}};
    return {file, keys.value(key.url), key.iv};
}

void write_all(QIODevice &out, const char *data, qint64 n, const QString &target)
{
    if (n > 0 && out.write(data, n) != n)
        throw DownloadError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
}

}  // namespace

QVector<JoinPart> join_parts(const QVector<Segment> &segments, const QStringList &segment_files,
                             const QStringList &init_files, const StreamKeys &keys)
{
    const QVector<InitSection> maps = distinct_init_sections(segments);
    QVector<JoinPart> parts;
    const InitSection *previous = nullptr;
    for (int i = 0; i < segments.size() && i < segment_files.size(); ++i) {
        const Segment &s = segments[i];
        if (s.map.present() && !(previous && previous->same_as(s.map))) {
            for (int m = 0; m < maps.size() && m < init_files.size(); ++m)
                if (maps[m].same_as(s.map)) parts.append(part_for(init_files[m], s.map.key, keys));
        }
        previous = s.map.present() ? &s.map : nullptr;
        parts.append(part_for(segment_files[i], s.key, keys));
    }
    return parts;
}

void append_part(const JoinPart &part, QIODevice &out, const QString &target, QByteArray &buffer)
{
    QFile in(part.file);
    if (!in.open(QIODevice::ReadOnly))
        throw DownloadError(QStringLiteral("cannot read %1: %2").arg(part.file, in.errorString()));
    const auto read_some = [&in, &part, &buffer](int room) {
        const qint64 got = in.read(buffer.data(), room);
        if (got < 0)
            throw DownloadError(
                QStringLiteral("cannot read %1: %2").arg(part.file, in.errorString()));
        return got;
    };

    if (part.key.isEmpty()) {
        while (const qint64 got = read_some(buffer.size()))
            write_all(out, buffer.constData(), got, target);
        return;
    }

    const DownloadError bad = DownloadError(
        QStringLiteral("分段解密失败，密钥或数据有误（%1）").arg(QFileInfo(part.file).fileName()));
    if (part.key.size() != 16 || part.iv.size() != 16) throw bad;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(part.key.constData()),
                           reinterpret_cast<const unsigned char *>(part.iv.constData())) != 1)
        throw bad;
    // Room for one block more than was read, which the cipher may hold back and then release.
    const int block = 16;
    const int chunk = int(buffer.size()) / 2 - block;
    char *plain = buffer.data() + buffer.size() / 2;
    int produced = 0;
    while (const qint64 got = read_some(chunk)) {
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain), &produced,
                              reinterpret_cast<const unsigned char *>(buffer.constData()),
                              int(got)) != 1)
            throw bad;
        write_all(out, plain, produced, target);
    }
    // A wrong key or a cut-short segment shows here, as bad padding or a partial block.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain), &produced) != 1)
        throw bad;
    write_all(out, plain, produced, target);
}
