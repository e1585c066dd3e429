#include "download/join_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QHash>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "base/download_error.h"
#include "platform/aes128.h"
#include "platform/file_io.h"
#include "tree/output_file.h"
#include "tree/safe_dir.h"

namespace {

// Large enough to keep calls few, small enough to stay in cache while decrypted in place.
constexpr qint64 decrypt_chunk_bytes = 64 * 1024;

JoinPart part_for(const QString &file, const SegmentKey &key, const StreamKeys &keys)
{
    if (!key.encrypted()) return {file, {}, {}};
    return {file, keys.value(key.url), key.iv};
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() { ::close(fd); }
    const int fd;
};

}  // namespace

JoinPartWalk::JoinPartWalk(const QVector<Segment> &segments, const StreamKeys &keys,
                           FileOf segment_file, FileOf init_file)
    : segments(segments),
      keys(keys),
      segment_file(std::move(segment_file)),
      init_file(std::move(init_file))
{
    const QVector<InitSection> maps = distinct_init_sections(segments);
    for (int m = 0; m < maps.size(); ++m) file_of_map.insert(init_section_identity(maps[m]), m);
}

void JoinPartWalk::parts_of(int i, const PartVisit &visit)
{
    const Segment &s = segments[i];
    const InitSection map = s.map();
    if (map.present() && !(previous.present() && previous.same_as(map)))
        visit(part_for(init_file(file_of_map.value(init_section_identity(map))), map.key, keys));
    previous = map;
    visit(part_for(segment_file(i), s.key(), keys));
}

void for_each_join_part(const QVector<Segment> &segments, const StreamKeys &keys,
                        const FileOf &segment_file, const FileOf &init_file, const PartVisit &visit)
{
    JoinPartWalk walk(segments, keys, segment_file, init_file);
    for (int i = 0; i < segments.size(); ++i) walk.parts_of(i, visit);
}

void append_part(const JoinPart &part, const SafeDir &cache, OutputFile &out, QByteArray &buffer)
{
    const Descriptor in(cache.open_file(part.file, O_RDONLY));
    const auto read_some = [&in, &part, &cache, &buffer](int room) {
        for (;;) {
            const ssize_t got = ::read(in.fd, buffer.data(), size_t(room));
            if (got >= 0) return qint64(got);
            if (errno == EINTR) continue;
            throw DownloadError(failure_kind_of_errno(errno),
                                QStringLiteral("无法读取“%1”：%2")
                                    .arg(QDir::toNativeSeparators(cache.path_of(part.file)),
                                         QString::fromLocal8Bit(std::strerror(errno))));
        }
    };

    if (part.key.isEmpty()) {
        if (out.copy_from(in.fd)) return;
        while (const qint64 got = read_some(buffer.size())) out.write(buffer.constData(), got);
        return;
    }

    const DownloadError bad = DownloadError(
        FailureKind::stated, QStringLiteral("分段解密失败，密钥或数据有误（%1）").arg(part.file));
    const int block = 16;
    const qint64 size = platform::file_size(in.fd);
    if (size < 0) throw bad;
    // A whole number of blocks, at least one: anything else was cut short or is not ciphertext.
    if (part.key.size() != block || part.iv.size() != block || size < block || size % block != 0)
        throw bad;
    platform::Aes128CbcDecryptor aes(reinterpret_cast<const unsigned char *>(part.key.constData()),
                                     reinterpret_cast<const unsigned char *>(part.iv.constData()));
    if (!aes.ready()) throw bad;
    // Padding is checked here rather than by the cipher, so each chunk decrypts in place.
    const int chunk = int(qMin<qint64>(buffer.size(), decrypt_chunk_bytes)) / block * block;
    auto *bytes = reinterpret_cast<unsigned char *>(buffer.data());
    qint64 done = 0;
    while (const qint64 got = read_some(chunk)) {
        if (got % block != 0) throw bad;  // the file changed under us
        if (!aes.decrypt(bytes, got)) throw bad;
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
        if (keep > 0) out.write(buffer.constData(), keep);
    }
    if (done != size) throw bad;
}
