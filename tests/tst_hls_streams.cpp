// Streams ffmpeg made (encrypted, fMP4, byte ranges) fetched through get_m3u8: each one is
// saved so that it plays as the source does, or refused with a reason and left unrecorded.
#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <ctime>

#include "base/download_error.h"
#include "download/console.h"
#include "download/down_m3u8.h"
#include "download/join_parts.h"
#include "fakesite/fake_site.h"
#include "file_size_limit.h"
#include "gzip_fixture.h"
#include "hls/segment_reply.h"
#include "net/limits.h"
#include "net/segment_session.h"
#include "net/transfer.h"

namespace {

// Runs playlists and segments from an in-process site through the downloader and compares what
// lands on disk with known bytes and known frames. The data methods build rows, and the method of
// the same name without the suffix runs once per row. Three narrower tests come first: the order
// of joined parts, the verdict on a reply already on disk, and inflation during the transfer. The
// full run then goes from a fixture folder, altered by serve, through get_m3u8 to the output, the
// record and the console lines. The site, the source's frame checksums and the captured console
// lines are shared, so initTestCase must fill them before a row runs.
const QString fixtures = QStringLiteral(KORVANE_HLS_FIXTURES);

// A file that cannot be opened reads as empty, the same as a file with nothing in it. The check
// that a refused stream left no record relies on this, since the record may not exist at all.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The decoded frames' checksums of every stream, timestamps left out: containers differ.
QStringList frame_hashes(const QString &media)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-i", media, "-map", "0", "-f", "framemd5", "-"});
    // A missing ffmpeg, a run past 30 seconds and a decoding error all come back as an empty list,
    // so a caller must rule out two empty lists comparing equal.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) return {};
    // Stream by stream: how a container interleaves audio and video is its own business.
    QMap<QByteArray, QStringList> per_stream;
    for (const QByteArray &line : ffmpeg.readAllStandardOutput().split('\n')) {
        // The framemd5 header lines start with a hash sign. In the remaining lines the first field
        // is the stream number and the last is the checksum; the timestamps between them are
        // dropped.
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> fields = line.split(',');
        per_stream[fields.first().trimmed()] << QString::fromLatin1(fields.last().trimmed());
    }
    QStringList hashes;
    // The map walks its keys in sorted order, so the list does not depend on interleaving. The
    // heading put before each stream keeps a frame that moved from one stream to another from
    // going unnoticed.
    for (auto it = per_stream.cbegin(); it != per_stream.cend(); ++it)
        hashes << QString::fromLatin1("stream " + it.key()) << it.value();
    return hashes;
}

// This thread's processor time: a wait it measures is work done away from the event loop,
// not time a loaded machine gave to other processes.
qint64 thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Whole milliseconds, rounded down: 1 s and 250,000,000 ns give 1250.
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Bytes that deflate to about half their size.
QByteArray four_bit_noise(int size)
{
    QByteArray bytes(size, '\0');
    // The fixed seed gives the same bytes on every run, so sizes and verdicts that depend on them
    // stay put.
    quint32 state = 12345;
    for (char &b : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 19 of the state, because the low bits of such a generator repeat after
        // short cycles. The result is one of the 16 letters a to p: four bits of information in an
        // eight-bit byte, hence the halving.
        b = char('a' + ((state >> 16) & 0x0f));
    }
    return bytes;
}

// Inflates to 4 GiB: one small member of zeros, repeated.
QByteArray gzip_bomb()
{
    // 16 MiB of zeros per member, and 256 members make 4 GiB. A gzip body may be several members
    // in a row, so the repeated copies are one valid body and the zeros are never held in memory
    // at full size.
    const QByteArray member = gzipped(QByteArray(16 << 20, '\0'));
    QByteArray bomb;
    bomb.reserve(member.size() * 256);
    for (int i = 0; i < 256; ++i) bomb += member;
    return bomb;
}

// One AES-128-CBC block, either way, padding left alone.
QByteArray cbc_block(const QByteArray &in, const QByteArray &key, const QByteArray &iv,
                     bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0);
    // With padding on, decryption would hold the block back until a final call, and there is none
    // here. With it off, the update hands over all 16 bytes at once and the padding bytes stay
    // visible to the caller.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    QByteArray out(16, '\0');
    int n = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                     reinterpret_cast<const unsigned char *>(in.constData()), 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The ciphertext with the last bytes of its plain text replaced by tail: only the last
// block changes, its chaining value being the block before it.
QByteArray with_last_plain_bytes(const QByteArray &ciphertext, const QByteArray &key,
                                 const QByteArray &tail)
{
    // Needs at least two blocks of ciphertext. For 48 bytes the chaining value is bytes 16 to 31
    // and the block being changed is bytes 32 to 47.
    const QByteArray chain = ciphertext.mid(ciphertext.size() - 32, 16);
    QByteArray plain = cbc_block(ciphertext.right(16), key, chain, false);
    // The tail may be at most 16 bytes long. A tail of five overwrites positions 11 to 15 and
    // leaves the first eleven bytes of the block as they were.
    plain.replace(16 - tail.size(), tail.size(), tail);
    return ciphertext.left(ciphertext.size() - 16) + cbc_block(plain, key, chain, true);
}

QByteArray type_of(const QString &name)
{
    if (name.endsWith(QLatin1String(".m3u8"))) return "application/vnd.apple.mpegurl";
    if (name.endsWith(QLatin1String(".ts"))) return "video/mp2t";
    if (name.endsWith(QLatin1String(".bin"))) return "application/octet-stream";
    // What is left over, init sections and .m4s fragments, goes out as MP4.
    return "video/mp4";
}

// How a row changes what ffmpeg made before the site serves it.
enum class Change {
    none,
    live,
    sample_aes,
    short_key,
    missing_key,
    wrong_key,
    cut_ciphertext,
    corrupt_padding,
    audio_apart,
    partial_reply,
    html_page,
    range_ignored,
    gzip_segment,
    deflate_segment,
    brotli_segment,
};

}  // namespace

// Lets a Change be stored in a QVariant, which is how QtTest keeps a column's values between the
// data method and QFETCH. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)

class TestHlsStreams : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // The sink set in initTestCase captures this object, so it is taken out before the object goes
    // away.
    void cleanupTestCase() { set_console_sink({}); }

    void join_order();
    void reply_checks_data();
    void reply_checks();
    void inflation_data();
    void inflation();
    void streams_data();
    void streams();

private:
    // Serves kind's files under /<row>/, changed as the row says; returns the stream address.
    QString serve(const QString &row, const QString &kind, Change change);

    FakeSite site;
    // Frame checksums of the fixtures' source file, computed once; a saved stream must decode to
    // the same list.
    QStringList source_hashes;
    // Lines caught by the console sink. They pile up across tests, so streams empties the list
    // before its download.
    QStringList console;
};

void TestHlsStreams::initTestCase()
{
    net::global_init();
    QVERIFY(site.start());
    source_hashes = frame_hashes(fixtures + QStringLiteral("/source.mkv"));
    // Guards the later comparison: if ffmpeg failed here the list would be empty, and an output
    // that failed to decode would then match it.
    QVERIFY2(source_hashes.size() > 100, qPrintable(fixtures));
    set_console_sink([this](const QString &line) { console << line; });
}

// Init sections go in front of the fragments they serve, again whenever the map changes,
// with the key that was in force where the map tag stood.
void TestHlsStreams::join_order()
{
    // Covers the cases in one playlist: a map shared by two segments, the same file with a byte
    // range, a map under a key, and a return to the first map after the key is lifted.
    const QByteArray text =
        "#EXTM3U\n#EXT-X-MAP:URI=\"a.mp4\"\n1.m4s\n2.m4s\n"
        "#EXT-X-MAP:URI=\"a.mp4\",BYTERANGE=\"10@0\"\n3.m4s\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x1\n#EXT-X-MAP:URI=\"b.mp4\"\n4.m4s\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXT-X-MAP:URI=\"a.mp4\"\n5.m4s\n";
    const QVector<Segment> segments = parse_playlist(text, "http://h/x/i.m3u8").segments;
    QCOMPARE(segments.size(), 5);
    // The whole a.mp4, its first ten bytes and b.mp4 count as three. The return to a.mp4 before
    // the fifth segment adds none, so it need not be fetched again.
    QCOMPARE(distinct_init_sections(segments).size(), 3);
    const StreamKeys keys{{"http://h/x/k", QByteArray(16, 'K')}};
    const QStringList init_files{"ia", "ia10", "ib"};
    QStringList order, keyed;
    for_each_join_part(
        segments, keys, [](int i) { return QStringLiteral("s%1").arg(i + 1); },
        [&init_files](int m) { return init_files[m]; },
        [&](const JoinPart &p) {
            order << p.file;
            // A part with an empty key is joined as it is. For the others the last byte of the IV
            // in hex is enough to tell which one was used; IV=0x1 shows as 01.
            if (!p.key.isEmpty())
                keyed << p.file + ':' + QString::fromLatin1(p.iv.toHex().right(2));
        });
    // "ia" comes a second time before s5, because b.mp4 replaced it in between and the fragment
    // needs its own section directly in force.
    QCOMPARE(order, (QStringList{"ia", "s1", "s2", "ia10", "s3", "ib", "s4", "ia", "s5"}));
    // The section of b.mp4 is encrypted too, as its map tag stands after the key tag. METHOD=NONE
    // precedes the last map, so neither that section nor s5 has a key.
    QCOMPARE(keyed, (QStringList{"ib:01", "s4:01"}));
}

void TestHlsStreams::reply_checks_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("content_range");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");     // -1: plain request
    QTest::addColumn<QByteArray>("saved");  // what the file must hold after; empty: refused
    QTest::addColumn<QString>("reason");

    // 404 bytes, which is where the ranges below come from: 0-403 and 100-503 both span 404, since
    // the end of a Content-Range is inclusive.
    const QByteArray ts = QByteArray("\x47\x40\x11\x10", 4) + QByteArray(400, 'v');
    const QByteArray page = "<!DOCTYPE html><html><body>502</body></html>";
    QTest::newRow("plain 200") << 200 << QByteArray("video/mp2t") << QByteArray() << QByteArray()
                               << ts << 0LL << -1LL << ts << QString();
    // Refused although the body is as long as its header says: with a total of 9000 and no range
    // asked for, the rest of the segment would be lost.
    QTest::newRow("plain answered 206")
        << 206 << QByteArray("video/mp2t") << QByteArray() << QByteArray("bytes 0-403/9000") << ts
        << 0LL << -1LL << QByteArray() << QStringLiteral("一部分");
    QTest::newRow("ranged 206 as asked")
        << 206 << QByteArray("video/mp2t") << QByteArray() << QByteArray("bytes 100-503/9000") << ts
        << 100LL << 404LL << ts << QString();
    QTest::newRow("ranged 206, unknown total")
        << 206 << QByteArray("video/mp2t") << QByteArray() << QByteArray("bytes 100-503/*") << ts
        << 100LL << 404LL << ts << QString();
    QTest::newRow("ranged 206, other range")
        << 206 << QByteArray("video/mp2t") << QByteArray() << QByteArray("bytes 0-403/9000") << ts
        << 100LL << 404LL << QByteArray() << QStringLiteral("不是所要的");
    // 100-603 is the range asked for, 504 bytes, but only 404 arrived. The header alone would
    // pass, so the body has to be measured as well.
    QTest::newRow("ranged 206, body short of the range")
        << 206 << QByteArray("video/mp2t") << QByteArray() << QByteArray("bytes 100-603/9000") << ts
        << 100LL << 504LL << QByteArray() << QStringLiteral("长度不对");
    QTest::newRow("ranged 206 without Content-Range")
        << 206 << QByteArray("video/mp2t") << QByteArray() << QByteArray() << ts << 100LL << 404LL
        << QByteArray() << QStringLiteral("不是所要的");
    // 808 bytes came where 404 were wanted. The next row is the one case where a 200 answers a
    // range: offset 0 and a file exactly as long as the request.
    QTest::newRow("ranged answered 200 with the whole file")
        << 200 << QByteArray("video/mp2t") << QByteArray() << QByteArray() << ts + ts << 0LL
        << 404LL << QByteArray() << QStringLiteral("不支持按范围");
    QTest::newRow("ranged 200 whose file is exactly the range")
        << 200 << QByteArray("video/mp2t") << QByteArray() << QByteArray() << ts << 0LL << 404LL
        << ts << QString();
    // Left as it came: only a whole gzip or deflate body is inflated, by the transfer.
    QTest::newRow("gzip not inflated on the way")
        << 200 << QByteArray("video/mp2t") << QByteArray("gzip") << QByteArray() << gzipped(ts)
        << 0LL << -1LL << QByteArray() << QStringLiteral("压缩方式：gzip");
    QTest::newRow("brotli") << 200 << QByteArray("video/mp2t") << QByteArray("br") << QByteArray()
                            << ts << 0LL << -1LL << QByteArray() << QStringLiteral("压缩方式：br");
    QTest::newRow("compressed range")
        << 206 << QByteArray("video/mp2t") << QByteArray("gzip") << QByteArray("bytes 0-9/99")
        << gzipped(ts) << 0LL << 10LL << QByteArray() << QStringLiteral("压缩");
    QTest::newRow("identity encoding") << 200 << QByteArray("video/mp2t") << QByteArray("identity")
                                       << QByteArray() << ts << 0LL << -1LL << ts << QString();
    QTest::newRow("html error page")
        << 200 << QByteArray("text/html; charset=utf-8") << QByteArray() << QByteArray() << page
        << 0LL << -1LL << QByteArray() << QStringLiteral("网页");
    QTest::newRow("html page after BOM and blanks, upper case")
        << 200 << QByteArray("TEXT/HTML") << QByteArray() << QByteArray()
        << QByteArray("\xEF\xBB\xBF \r\n\t<HTML><body>gone</body></HTML>") << 0LL << -1LL
        << QByteArray() << QStringLiteral("网页");
    // This row and the next show that a page is refused only when type and body agree: an HTML
    // type over video bytes is kept, and so is HTML text under a video type.
    QTest::newRow("video mislabelled as html is kept")
        << 200 << QByteArray("text/html") << QByteArray() << QByteArray() << ts << 0LL << -1LL << ts
        << QString();
    QTest::newRow("html text under a video type is kept")
        << 200 << QByteArray("video/mp2t") << QByteArray() << QByteArray() << page << 0LL << -1LL
        << page << QString();
}

void TestHlsStreams::reply_checks()
{
    QFETCH(int, status);
    QFETCH(QByteArray, content_type);
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, content_range);
    QFETCH(QByteArray, body);
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(QByteArray, saved);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("1_seg.ts"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QCOMPARE(f.write(body), qint64(body.size()));
    // The check is given the descriptor, not the QFile, so bytes still in Qt's buffer would be
    // missing from what it reads.
    QVERIFY(f.flush());
    net::Result reply;
    // The transfer itself counts as having succeeded, which leaves status, headers and body to
    // decide the verdict.
    reply.outcome = net::Outcome::ok;
    reply.status = status;
    reply.content_type = content_type;
    reply.content_encoding = encoding;
    reply.content_range = content_range;
    ByteRange range;
    range.offset = offset;
    range.length = length;

    try {
        accept_segment_reply(reply, f.handle(), QStringLiteral("1_seg.ts"), range);
        QVERIFY2(reason.isEmpty(), "accepted");
        QCOMPARE(read_file(file), saved);
    } catch (const DownloadError &e) {
        // Needed before the next check, because an empty reason is contained in any text: a row
        // meant to be accepted would otherwise pass on any refusal.
        QVERIFY2(!reason.isEmpty(), qPrintable(e.reason()));
        QVERIFY2(e.reason().contains(reason), qPrintable(e.reason()));
    }
    // Holds after acceptance and refusal alike: the file stays where it was and nothing appears
    // beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"1_seg.ts"});
}

void TestHlsStreams::inflation_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("saved");  // what the file must hold after; empty: refused
    QTest::addColumn<QString>("reason");
    QTest::addColumn<qint64>("inflate_cap");  // < 0: the usual bound
    QTest::addColumn<qint64>("disk_cap");     // < 0: room enough

    const QByteArray ts = QByteArray("\x47\x40\x11\x10", 4) + QByteArray(400, 'v');
    const QByteArray page = "<!DOCTYPE html><html><body>502</body></html>";
    // 2 MiB that shrink only to about half, so the body is long enough to arrive in pieces and
    // stays far below the 64-fold growth limit. Zeros would trip that limit first.
    const QByteArray noise = four_bit_noise(2 << 20);
    const QByteArray video("video/mp2t");
    const qint64 none = -1;
    QTest::newRow("gzip") << QByteArray("gzip") << video << gzipped(ts) << ts << QString() << none
                          << none;
    // Both members must be inflated, one after the other; stopping at the end of the first would
    // drop the page and save a short file without complaint.
    QTest::newRow("two gzip members")
        << QByteArray("x-gzip") << video << gzipped(ts) + gzipped(page) << ts + page << QString()
        << none << none;
    // In zlib's window argument 15 means a zlib header and trailer, and -15 in the next row means
    // bare deflate data. Servers send both under the name deflate, so both must be read.
    QTest::newRow("deflate, zlib wrapped")
        << QByteArray("Deflate") << video << compressed(ts, 15) << ts << QString() << none << none;
    QTest::newRow("deflate, bare")
        << QByteArray("deflate") << video << compressed(ts, -15) << ts << QString() << none << none;
    QTest::newRow("2 MiB in many chunks")
        << QByteArray("gzip") << video << gzipped(noise) << noise << QString() << none << none;
    // The last four bytes of a gzip member are its length field. The data still inflates in full,
    // so only noticing that the member never ended can refuse it.
    QTest::newRow("gzip cut short")
        << QByteArray("gzip") << video << gzipped(ts + QByteArray(ts.toHex())).chopped(4)
        << QByteArray() << QStringLiteral("压缩的分段无法解开") << none << none;
    QTest::newRow("gzip that is not") << QByteArray("gzip") << video << ts << QByteArray()
                                      << QStringLiteral("压缩的分段无法解开") << none << none;
    // The words of the page show up only after inflation, so the page check has to look at the
    // inflated file.
    QTest::newRow("gzipped html page")
        << QByteArray("gzip") << QByteArray("text/html") << gzipped(page) << QByteArray()
        << QStringLiteral("网页") << none << none;
    QTest::newRow("gzip bomb, 4 GiB of zeros")
        << QByteArray("gzip") << video << gzip_bomb() << QByteArray()
        << QStringLiteral("分段解压后大小异常") << none << none;
    // 1 MiB of a single letter deflates to roughly a thousandth of its size, well past 64 to 1,
    // though the result itself is small.
    QTest::newRow("64 times its size at most")
        << QByteArray("gzip") << video << gzipped(QByteArray(1 << 20, 'z')) << QByteArray()
        << QStringLiteral("分段解压后大小异常") << none << none;
    // The noise only doubles, so the growth limit lets it through and the lowered bound of 1 MiB
    // has to stop it.
    QTest::newRow("past the absolute bound")
        << QByteArray("gzip") << video << gzipped(noise) << QByteArray()
        << QStringLiteral("分段解压后大小异常") << qint64(1 << 20) << none;
    QTest::newRow("past the file size limit while inflating")
        << QByteArray("gzip") << video << gzipped(noise) << QByteArray()
        << QStringLiteral("文件太大：这个磁盘或系统不允许这么大的单个文件") << none
        << qint64(256 * 1024);
}

// Compressed segments come inflated straight into their file, a received chunk at a time:
// no side file, a bound on what a small body may become, the window served meanwhile.
void TestHlsStreams::inflation()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, content_type);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, saved);
    QFETCH(QString, reason);
    QFETCH(qint64, inflate_cap);
    QFETCH(qint64, disk_cap);

    Reply reply;
    reply.body = body;
    reply.content_type = content_type;
    reply.headers = {{"Content-Encoding", encoding}};
    const QString path = QStringLiteral("/inflate/") + QTest::currentDataTag();
    site.set(path, reply);
    // The limits are global to the process, so the usual ones are kept and put back after the
    // fetch; otherwise the lowered bound would reach into later rows.
    const net::Limits usual = net::limits();
    net::Limits limits = usual;
    if (inflate_cap >= 0) limits.max_inflated_bytes = inflate_cap;
    net::set_limits(limits);

    QTemporaryDir dir;
    const QString name = QStringLiteral("korvane-1_seg.ts");
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::ReadWrite));
    qint64 last_tick = thread_cpu_ms();
    qint64 longest_wait = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The timer fires only when the event loop gets its turn, so the processor time used
        // between two ticks is the time the loop was held up by work on this thread.
        const qint64 now = thread_cpu_ms();
        longest_wait = qMax(longest_wait, now - last_tick);
        last_tick = now;
    });
    ticker.start(5);
    net::SegmentSession session;
    net::Result r;
    {
        // The limit's scope is the fetch alone, so that the checks further down run outside it.
        const FileSizeLimit disk(disk_cap >= 0 ? rlim_t(disk_cap) : RLIM_INFINITY);
        QVERIFY(disk.ok);
        r = session.fetch_to_file(site.url(path), file.handle());
    }
    // Counts the stretch after the last tick too; a long piece of work right at the end of the
    // fetch would otherwise go unmeasured.
    longest_wait = qMax(longest_wait, thread_cpu_ms() - last_tick);
    net::set_limits(usual);

    QString shown;
    try {
        // A row may be refused by the transfer, as a bomb is, or by the reply check, as a page is.
        // Turning both into the same exception lets one text comparison serve either.
        if (!r.ok()) throw DownloadError(failure_kind(r), r.reason, r.status);
        accept_segment_reply(r, file.handle(), name, {});
    } catch (const DownloadError &e) {
        shown = e.plain_reason();
    }
    QVERIFY2(shown.contains(reason), qPrintable(shown + QStringLiteral(" / ") + r.reason));
    // Completes the check above, which an empty reason always passes: a row that should be saved
    // must have produced no message.
    QVERIFY2(!reason.isEmpty() || shown.isEmpty(), qPrintable(shown));
    if (reason.isEmpty()) QCOMPARE(read_file(file.fileName()), saved);
    // Nothing lands beside the segment's file, and a refused body leaves little behind:
    // at most what one received buffer may inflate to.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
    // The shift binds tighter than the comparison, so the bound is 17 MiB, small beside the 4 GiB
    // the bomb row would reach.
    if (!reason.isEmpty())
        QVERIFY2(file.size() <= 17 << 20, qPrintable(QString::number(file.size())));
    QVERIFY2(longest_wait <= 100, qPrintable(QString::number(longest_wait)));
}

QString TestHlsStreams::serve(const QString &row, const QString &kind, Change change)
{
    const QDir dir(fixtures + QLatin1Char('/') + kind);
    // The row's name in the path keeps rows apart on the shared site, so the hit counts belong to
    // one row only.
    const QString base = QStringLiteral("/%1/").arg(row);
    QMap<QString, QByteArray> files;
    for (const QString &name : dir.entryList(QDir::Files))
        files[name] = read_file(dir.filePath(name));
    // Edits through this reference change the map's entry in place. It stays valid while the cases
    // below add or remove other names.
    QByteArray &playlist = files[QStringLiteral("index.m3u8")];

    QMap<QString, Reply> special;
    // Reads the map when called, not when defined, so a reply carries whatever the file holds at
    // that point.
    const auto reply = [&files](const QString &name) {
        Reply r;
        r.body = files.value(name);
        r.content_type = type_of(name);
        return r;
    };
    switch (change) {
        case Change::none:
            break;
        case Change::live:
            // Both signs of a finished stream go: the VOD type and the end tag.
            playlist.replace("#EXT-X-PLAYLIST-TYPE:VOD", "#EXT-X-PLAYLIST-TYPE:EVENT");
            playlist.replace("#EXT-X-ENDLIST\n", "");
            break;
        case Change::sample_aes:
            playlist.replace("METHOD=AES-128", "METHOD=SAMPLE-AES");
            break;
        case Change::short_key:
            files[QStringLiteral("key.bin")].chop(1);
            break;
        case Change::missing_key:
            files.remove(QStringLiteral("key.bin"));
            break;
        case Change::wrong_key:
            // Sixteen bytes, so the length check passes and only the decryption can show that the
            // key is wrong.
            files[QStringLiteral("key.bin")] = QByteArray(16, 'k');
            break;
        case Change::cut_ciphertext:
            files[QStringLiteral("seg5.ts")].chop(16);  // still whole blocks, padding gone
            break;
        case Change::corrupt_padding:
            // Only the last byte still says five; one of the four before it does not.
            files[QStringLiteral("seg5.ts")] = with_last_plain_bytes(
                files.value(QStringLiteral("seg5.ts")), files.value(QStringLiteral("key.bin")),
                QByteArray::fromHex("0505040505"));
            break;
        case Change::audio_apart:
            // The video variant names an audio group that has its own playlist, so saving
            // index.m3u8 alone would lose the sound. Adding a master also changes the entry
            // address chosen below.
            files[QStringLiteral("master.m3u8")] =
                "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"zh\",DEFAULT=YES,"
                "URI=\"audio.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=90000,AUDIO=\"a\"\nindex.m3u8\n";
            break;
        case Change::partial_reply:
            // The body is the complete segment; the status alone is what must lead to refusal.
            special[QStringLiteral("seg12.ts")] = reply(QStringLiteral("seg12.ts"));
            special[QStringLiteral("seg12.ts")].status = 206;
            break;
        case Change::html_page:
            special[QStringLiteral("seg13.ts")].body =
                "\n<!doctype html>\n<html><head><title>出错了</title></head></html>";
            break;
        case Change::range_ignored:
            special[QStringLiteral("all.ts")] = reply(QStringLiteral("all.ts"));
            special[QStringLiteral("all.ts")].ignore_range = true;
            break;
        case Change::gzip_segment:
        case Change::deflate_segment:
        case Change::brotli_segment: {
            const QByteArray plain = files.value(QStringLiteral("seg11.ts"));
            Reply r = reply(QStringLiteral("seg11.ts"));
            // The brotli case sends the plain bytes under a "br" label, which is enough because
            // the refusal rests on the header.
            r.body = change == Change::gzip_segment      ? gzipped(plain)
                     : change == Change::deflate_segment ? compressed(plain, 15)
                                                         : plain;
            const char *name = change == Change::gzip_segment      ? "gzip"
                               : change == Change::deflate_segment ? "deflate"
                                                                   : "br";
            r.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray(name));
            special[QStringLiteral("seg11.ts")] = r;
            break;
        }
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        site.set_file(base + it.key(), it.value(), type_of(it.key()));
    // Runs after the plain files, since a special reply uses the same path as the file it stands
    // in for.
    for (auto it = special.cbegin(); it != special.cend(); ++it)
        site.set(base + it.key(), it.value());
    const QString entry = files.contains(QStringLiteral("master.m3u8"))
                              ? QStringLiteral("master.m3u8")
                              : QStringLiteral("index.m3u8");
    return site.url(base + entry);
}

void TestHlsStreams::streams_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("reason");            // empty: saved
    QTest::addColumn<QStringList>("fetched_once");  // keys and init sections
    QTest::addColumn<QStringList>("same_bytes");    // fixture files the output must equal, joined

    // In playlist order, as the join must write them. The AES rows are held to these same clear
    // bytes, so decryption must restore them exactly, padding removed.
    const QStringList clear = {"clear/seg10.ts", "clear/seg11.ts", "clear/seg12.ts",
                               "clear/seg13.ts", "clear/seg14.ts"};
    const QStringList fmp4 = {"fmp4/init.mp4", "fmp4/seg0.m4s", "fmp4/seg1.m4s",
                              "fmp4/seg2.m4s", "fmp4/seg3.m4s", "fmp4/seg4.m4s"};

    const QStringList none;
    QTest::newRow("clear") << "clear" << Change::none << QString() << none << clear;
    QTest::newRow("AES-128, one key, IV in the playlist")
        << "aes" << Change::none << QString() << QStringList{"key.bin"} << clear;
    QTest::newRow("AES-128, key change, sequence-number IVs")
        << "aes_rekey" << Change::none << QString() << QStringList{"key1.bin", "key2.bin"} << clear;
    QTest::newRow("fMP4 with init section")
        << "fmp4" << Change::none << QString() << QStringList{"init.mp4"} << fmp4;
    // The segments are consecutive slices, so joining them must give back the single file they
    // were cut from, with no gap or overlap.
    QTest::newRow("byte ranges of one TS file")
        << "range" << Change::none << QString() << none << QStringList{"range/all.ts"};
    QTest::newRow("byte ranges of one fMP4 file, offsets left out")
        << "range_fmp4" << Change::none << QString() << none << QStringList{"range_fmp4/all.mp4"};
    QTest::newRow("gzip segment not asked for")
        << "clear" << Change::gzip_segment << QString() << none << clear;
    QTest::newRow("deflate segment not asked for")
        << "clear" << Change::deflate_segment << QString() << none << clear;

    const auto refused = [&none](const char *name, const char *kind, Change change,
                                 const QString &reason) {
        // The last two columns stay empty because streams returns from its catch block before it
        // reads them.
        QTest::newRow(name) << kind << change << reason << none << none;
    };
    refused("live event", "clear", Change::live, QStringLiteral("直播或未结束的课程无法下载"));
    refused("sample AES", "aes", Change::sample_aes,
            QStringLiteral("不支持这种加密方式：SAMPLE-AES"));
    refused("key of 15 bytes", "aes", Change::short_key, QStringLiteral("密钥长度不对"));
    refused("key missing", "aes", Change::missing_key, QStringLiteral("密钥下载失败"));
    refused("wrong key", "aes", Change::wrong_key, QStringLiteral("解密失败"));
    refused("encrypted segment short of its last block", "aes", Change::cut_ciphertext,
            QStringLiteral("解密失败"));
    refused("padding corrupt before its last byte", "aes", Change::corrupt_padding,
            QStringLiteral("解密失败"));
    refused("audio only in a separate rendition", "clear", Change::audio_apart,
            QStringLiteral("单独的音轨"));
    refused("206 to a plain request", "clear", Change::partial_reply, QStringLiteral("一部分"));
    refused("HTML error page with 200", "clear", Change::html_page, QStringLiteral("网页"));
    refused("server ignores Range", "range", Change::range_ignored, QStringLiteral("不支持按范围"));
    refused("brotli segment", "clear", Change::brotli_segment, QStringLiteral("压缩方式：br"));
}

void TestHlsStreams::streams()
{
    QFETCH(QString, kind);
    QFETCH(Change, change);
    QFETCH(QString, reason);
    QFETCH(QStringList, fetched_once);
    QFETCH(QStringList, same_bytes);

    // Makes a path from the row's name, each run of other characters becoming one hyphen:
    // "AES-128, one key, IV in the playlist" gives "aes-128-one-key-iv-in-the-playlist".
    const QString row = QString::fromLatin1(QTest::currentDataTag())
                            .toLower()
                            .replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), "-");
    const QString url = serve(row, kind, change);
    QTemporaryDir root;
    DownM3u8 d(root.path());
    console.clear();
    const QString output = root.filePath(QStringLiteral("三年级/lesson.mp4"));
    const QString record = root.filePath(QStringLiteral("ydown.txt"));

    try {
        d.get_m3u8(url, QStringLiteral("id42"), QStringLiteral("lesson"), QStringLiteral("三年级"));
        // Reached only if nothing was thrown, so a row with a reason fails here.
        QVERIFY2(reason.isEmpty(), "saved, not refused");
    } catch (const DownloadError &e) {
        QVERIFY2(!reason.isEmpty(), qPrintable(e.reason()));
        QVERIFY2(e.reason().contains(reason), qPrintable(e.reason()));
        // A refusal must leave neither the output nor a record of the id. The console must not
        // mention writing the record either, as the user would take that for success.
        QVERIFY(!QFile::exists(output));
        QVERIFY(!read_file(record).contains("id42"));
        QVERIFY(!console.join('\n').contains(QStringLiteral("开始写入下载记录")));
        return;
    }

    QByteArray expected_bytes;
    for (const QString &name : same_bytes) expected_bytes += read_file(fixtures + '/' + name);
    QVERIFY(read_file(output) == expected_bytes);
    // Equal bytes show that nothing was lost in the join; this shows that the result also decodes
    // to the source's frames.
    QCOMPARE(frame_hashes(output), source_hashes);
    QCOMPARE(read_file(record), QByteArray("lessonid42\n"));
    QVERIFY(QDir(root.filePath(QStringLiteral("cache"))).isEmpty());
    // Several segments share a key or an init section, so one hit means it was fetched once and
    // reused.
    for (const QString &name : fetched_once)
        QCOMPARE(site.hits(QStringLiteral("/%1/%2").arg(row, name)), 1);
    // Keys and init sections add no console line: the lines of a clear stream.
    QStringList expected{QStringLiteral("开始下载:\nlesson")};
    for (int p = 1; p <= 5; ++p) expected << QStringLiteral("正在下载第%1个分段").arg(p);
    expected << QStringLiteral("分段下载完成\n开始合并文件\n") << QStringLiteral("合并文件完毕...")
             << QStringLiteral("开始写入下载记录：\nlessonid42")
             << QStringLiteral("开始删除缓存TS文件...") << QStringLiteral("删除完成...");
    // The whole list is compared, so an extra, missing or reordered line fails the row.
    QCOMPARE(console, expected);
}

// Runs the tests under a QCoreApplication: the timers and the network get their event loop and no
// display is needed.
QTEST_GUILESS_MAIN(TestHlsStreams)
#include "tst_hls_streams.moc"
