#pragma once

#ifdef _WIN32
#include <windows.h>
// bcrypt.h needs the basic types first.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <QByteArray>
#include <QList>
#include <functional>

// AES-128-CBC with PKCS#7 padding, as an HLS server encrypts a segment.
inline QByteArray aes128_cbc(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
#ifdef _WIN32
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_KEY_HANDLE k = nullptr;
    QByteArray chain = iv, out(plain.size() + 16, '\0');
    ULONG n = 0;
    BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0);
    BCryptSetProperty(alg, BCRYPT_CHAINING_MODE,
                      reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_CBC)),
                      ULONG(sizeof BCRYPT_CHAIN_MODE_CBC), 0);
    BCryptGenerateSymmetricKey(alg, &k, nullptr, 0,
                               reinterpret_cast<PUCHAR>(const_cast<char *>(key.constData())),
                               ULONG(key.size()), 0);
    BCryptEncrypt(k, reinterpret_cast<PUCHAR>(const_cast<char *>(plain.constData())),
                  ULONG(plain.size()), nullptr, reinterpret_cast<PUCHAR>(chain.data()),
                  ULONG(chain.size()), reinterpret_cast<PUCHAR>(out.data()), ULONG(out.size()), &n,
                  BCRYPT_BLOCK_PADDING);
    BCryptDestroyKey(k);
    BCryptCloseAlgorithmProvider(alg, 0);
    return out.left(int(n));
#else
    QByteArray out(plain.size() + 16, '\0');
    int n = 0, tail = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                       reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                      reinterpret_cast<const unsigned char *>(plain.constData()), plain.size());
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    return out.left(n + tail);
#endif
}

// A media playlist of count AES-128 segments "s<i>.ts", each with its own key "k<i>" and IV.
struct KeyedLesson {
    QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
    QList<QByteArray> keys, segments;  // segments as served, encrypted
    QByteArray plain;                  // every segment's clear bytes in order

    KeyedLesson(int count, const std::function<QByteArray(int)> &clear)
    {
        for (int i = 0; i < count; ++i) {
            const QByteArray key(16, char('a' + i % 26));
            const QByteArray iv = QByteArray(15, '\0') + char(i);
            keys << key;
            segments << aes128_cbc(clear(i), key, iv);
            plain += clear(i);
            playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"k" + QByteArray::number(i) +
                        "\",IV=0x" + iv.toHex() + "\n#EXTINF:1,\ns" + QByteArray::number(i) +
                        ".ts\n";
        }
        playlist += "#EXT-X-ENDLIST\n";
    }
};
