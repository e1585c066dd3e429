#pragma once

#include <zlib.h>

#include <QByteArray>

// Deflates plain at once; window_bits picks the wrapper as zlib does (15 zlib, -15 bare,
// 15 + 16 gzip).
inline QByteArray compressed(const QByteArray &plain, int window_bits)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(plain.size()))) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

inline QByteArray gzipped(const QByteArray &plain) { return compressed(plain, 15 + 16); }
