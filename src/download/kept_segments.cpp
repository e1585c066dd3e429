#include "download/kept_segments.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QList>
#include <cstring>

#include "base/download_error.h"
#include "base/slices.h"
#include "platform/aes128.h"
#include "platform/file_io.h"
#include "tree/names.h"

namespace {

bool own_file(const QString &name) { return is_cache_file_name(name) || name == kept_list_name; }

const QByteArray list_head = "korvane-kept 1 ";

// The longest list a playlist of count segments can have: its head, and a line for each
// segment with the largest position and size, twice over for lists written by older builds.
qint64 longest_list(int count)
{
    const qint64 line = QByteArray::number(count).size() + 1 + 19 + 1;
    return 2 * (list_head.size() + 64 + 1 + qint64(count) * line);
}

// Whether the file in folder holds exactly the bytes of fd (read from its start).
bool same_bytes(const SafeDir &folder, const QString &file, int fd)
{
    const int kept = folder.open_file(file, O_RDONLY);
    const qint64 size = platform::file_size(kept);
    bool same = size >= 0 && size == platform::file_size(fd);
    QByteArray mine(64 * 1024, Qt::Uninitialized), theirs(64 * 1024, Qt::Uninitialized);
    for (qint64 at = 0; same && at < size;) {
        const qint64 n = platform::read_at(kept, mine.data(), mine.size(), at);
        same = n > 0 && platform::read_at(fd, theirs.data(), n, at) == n &&
               std::memcmp(mine.constData(), theirs.constData(), size_t(n)) == 0;
        at += n;
    }
    ::close(kept);
    return same;
}

// Equal exactly when the segments come from the same addresses, ranges, keys and IVs.
QByteArray fingerprint_of(const QVector<Segment> &segments, const StreamKeys &keys,
                          const std::function<void()> &pump)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    Slices slices(pump, 64);
    for (const Segment &s : segments) {
        slices.step();
        const SegmentKey key = s.key();
        const InitSection map = s.map();
        hash.addData(s.url().toUtf8() + '\n' + QByteArray::number(s.range.offset) + ' ' +
                     QByteArray::number(s.range.length) + '\n' + key.method.toUtf8() + '\n' +
                     key.url.toUtf8() + '\n' + key.iv.toHex() + '\n' + keys.value(key.url).toHex() +
                     '\n' + map.url.toUtf8() + ' ' + QByteArray::number(map.range.offset) + ' ' +
                     QByteArray::number(map.range.length) + "\n\n");
    }
    return hash.result().toHex();
}

}  // namespace

bool aes_padding_valid(const SafeDir &folder, const QString &file, qint64 size,
                       const QByteArray &key, const QByteArray &iv)
{
    if (size < 16 || size % 16 != 0 || key.size() != 16 || iv.size() != 16) return false;
    const int fd = folder.open_file(file, O_RDONLY);
    unsigned char tail[32];
    const qint64 from = size >= 32 ? size - 32 : 0;
    const qint64 want = size - from;
    const qint64 got = platform::read_at(fd, tail, want, from);
    ::close(fd);
    if (got != want) return false;
    // CBC: the last block decrypts with the one before it (or the IV) as its chain.
    const unsigned char *chain =
        want == 32 ? tail : reinterpret_cast<const unsigned char *>(iv.constData());
    const unsigned char *last = tail + want - 16;
    unsigned char plain[16];
    std::memcpy(plain, last, 16);
    platform::Aes128CbcDecryptor aes(reinterpret_cast<const unsigned char *>(key.constData()),
                                     chain);
    if (!aes.ready() || !aes.decrypt(plain, 16)) return false;
    const int pad = plain[15];
    if (pad < 1 || pad > 16) return false;
    for (int k = 16 - pad; k < 16; ++k)
        if (plain[k] != pad) return false;
    return true;
}

KeptSegments::KeptSegments(const SafeDir &cache, const QString &folder_name,
                           const QVector<Segment> &segments, const StreamKeys &keys,
                           const std::function<void()> &pump)
    : name(folder_name),
      cache(cache),
      dir(cache.open_folder(folder_name)),
      segments(segments),
      keys(keys),
      fingerprint(fingerprint_of(segments, keys, pump))
{
    // Anything not a plain file under a name this lesson writes is refused, as before.
    dir.each_entry([&](const QString &entry) {
        const int p = cache_file_position(entry);
        if (p == 0 || p > segments.size() || entry != cache_file_name(p, segments[p - 1].uri))
            return true;
        const SafeDir::Kind kind = dir.kind(entry);
        if (kind != SafeDir::Kind::file) SafeDir::refuse(kind, dir.path_of(entry));
        return true;
    });
    QHash<int, qint64> listed;
    // A list longer than this playlist can explain is no list of ours: not read, and the
    // folder starts again.
    const qint64 list_size = dir.file_size(kept_list_name);
    if (list_size > 0 && list_size <= longest_list(segments.size())) {
        const QList<QByteArray> lines = dir.read_all(kept_list_name).split('\n');
        if (lines.value(0) == list_head + fingerprint) {
            for (int k = 1; k < lines.size(); ++k) {
                const QList<QByteArray> f = lines[k].split(' ');
                bool ok1 = false, ok2 = false;
                const int i = f.value(0).toInt(&ok1);
                const qint64 size = f.value(1).toLongLong(&ok2);
                if (f.size() == 2 && ok1 && ok2 && i >= 0 && i < segments.size() && size >= 0)
                    listed.insert(i, size);
            }
        }
    }
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        const int i = it.key();
        const QString file = cache_file_name(i + 1, segments[i].uri);
        if (dir.file_size(file) != it.value()) continue;
        const SegmentKey key = segments[i].key();
        if (key.encrypted() &&
            !aes_padding_valid(dir, file, it.value(), keys.value(key.url), key.iv))
            continue;
        whole.insert(i, it.value());
    }
    // What is not whole goes, and the list starts again with what stays.
    dir.remove_files(
        [this](const QString &entry) {
            if (!own_file(entry)) return false;
            const int p = cache_file_position(entry);
            return p == 0 || !whole.contains(p - 1) ||
                   entry != cache_file_name(p, this->segments[p - 1].uri);
        },
        pump);
    start_list();
}

void KeptSegments::start_list()
{
    QByteArray text = list_head + fingerprint + '\n';
    for (auto it = whole.cbegin(); it != whole.cend(); ++it)
        text += QByteArray::number(it.key()) + ' ' + QByteArray::number(it.value()) + '\n';
    dir.append(kept_list_name, text);
}

void KeptSegments::confirm(const std::function<bool(int, int)> &fetch_again,
                           const std::function<void()> &pump)
{
    if (whole.isEmpty()) return;
    int last = 0;
    for (auto it = whole.cbegin(); it != whole.cend(); ++it) last = qMax(last, it.key());
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0) ::close(fd);
        }
    } fresh{platform::scratch_file("korvane-confirm")};
    if (fresh.fd >= 0 && fetch_again(last, fresh.fd) &&
        same_bytes(dir, cache_file_name(last + 1, segments[last].uri), fresh.fd))
        return;
    drop(pump);
}

void KeptSegments::drop(const std::function<void()> &pump)
{
    whole.clear();
    dir.remove_files(own_file, pump);
    start_list();
}

void KeptSegments::record(int i, qint64 size)
{
    whole.insert(i, size);
    dir.append(kept_list_name, QByteArray::number(i) + ' ' + QByteArray::number(size) + '\n');
}

void KeptSegments::remove(const std::function<void()> &pump)
{
    try {
        dir.remove_files(own_file, pump);
        dir = SafeDir();
        cache.remove_empty_folder(name);
    } catch (const DownloadError &) {
        // Left for the next lesson's clearing, or for the age limit.
    }
}

void KeptSegments::remove_expired(const SafeDir &cache, qint64 max_age_seconds)
{
    QStringList old;
    cache.each_entry([&](const QString &entry) {
        if (is_lesson_cache_folder_name(entry) && cache.kind(entry) == SafeDir::Kind::folder)
            old << entry;
        return true;
    });
    for (const QString &entry : old) {
        try {
            const SafeDir folder = cache.open_folder(entry);
            qint64 age = folder.age_seconds(kept_list_name);
            if (age < 0) age = cache.age_seconds(entry);
            if (age < max_age_seconds) continue;
            folder.remove_files(own_file);
        } catch (const DownloadError &) {
            continue;
        }
        cache.remove_empty_folder(entry);
    }
}
