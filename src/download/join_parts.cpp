#include "download/join_parts.h"

#include <openssl/evp.h>

#include <QFile>
#include <QFileInfo>
#include <memory>

#include "download/download_error.h"

namespace {

// Large enough to keep calls few, small enough to stay in cache while decrypted in place.
constexpr qint64 decrypt_chunk_bytes = 64 * 1024;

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
    const int block = 16;
    const qint64 size = in.size();
    // A whole number of blocks, at least one: anything else was cut short or is not ciphertext.
    if (part.key.size() != block || part.iv.size() != block || size < block || size % block != 0)
        throw bad;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(part.key.constData()),
                           reinterpret_cast<const unsigned char *>(part.iv.constData())) != 1)
        throw bad;
    // Padding is checked here rather than by EVP, so each chunk decrypts in place.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    const int chunk = int(qMin<qint64>(buffer.size(), decrypt_chunk_bytes)) / block * block;
    auto *bytes = reinterpret_cast<unsigned char *>(buffer.data());
    qint64 done = 0;
    while (const qint64 got = read_some(chunk)) {
        if (got % block != 0) throw bad;  // the file changed under us
        int produced = 0;
        if (EVP_DecryptUpdate(ctx.get(), bytes, &produced, bytes, int(got)) != 1 || produced != got)
            throw bad;
        done += got;
        qint64 keep = got;
        if (done == size) {
            // PKCS#7: the last byte says how many bytes of padding there are, each that value.
            const int pad = bytes[got - 1];
            if (pad < 1 || pad > block) throw bad;
            for (int i = 1; i <= pad; ++i)
                if (bytes[got - i] != pad) throw bad;
            keep -= pad;
        }
        write_all(out, buffer.constData(), keep, target);
    }
    if (done != size) throw bad;
}
