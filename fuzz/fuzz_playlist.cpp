#include <cstddef>
#include <cstdint>

#include "base/download_error.h"
#include "check.h"
#include "hls/playlist.h"

// DownloadError is the expected answer to bad input; anything else escaping is a fault.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString base = QStringLiteral("http://127.0.0.1:8808/media/s1/index.m3u8");
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    try {
        const Playlist playlist = parse_playlist(text, base);
        if (playlist.is_master)
            FUZZ_CHECK(playlist.segments.isEmpty());
        else
            FUZZ_CHECK(playlist.variants.isEmpty());
        for (const Segment &s : playlist.segments) {
            FUZZ_CHECK(!s.uri.isEmpty() && !s.uri.startsWith(QLatin1Char('#')));
            FUZZ_CHECK(s.uri == s.uri.trimmed());
            FUZZ_CHECK(s.range.whole() || (s.range.length > 0 && s.range.offset >= 0 &&
                                           s.range.last() >= s.range.offset));
            FUZZ_CHECK(!s.key().encrypted() || s.key().iv.size() == 16);
            FUZZ_CHECK(!s.map().present() || s.map().range.whole() || s.map().range.offset >= 0);
        }
        for (const Variant &v : playlist.variants) {
            FUZZ_CHECK(!v.uri.isEmpty() && !v.uri.startsWith(QLatin1Char('#')));
            FUZZ_CHECK(v.uri == v.uri.trimmed());
        }
    } catch (const DownloadError &) {
    }
    return 0;
}
