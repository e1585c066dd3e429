#include <windows.h>
// bcrypt.h needs the basic types first.
#include <bcrypt.h>

#include <cstring>

#include "platform/aes128.h"

namespace platform {

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// The provider is costly to open and safe to share between threads: opened once, in CBC
// mode, for the life of the process.
BCRYPT_ALG_HANDLE aes_cbc_provider()
{
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!succeeded(BCryptOpenAlgorithmProvider(&h, BCRYPT_AES_ALGORITHM, nullptr, 0)))
            return BCRYPT_ALG_HANDLE(nullptr);
        const auto *mode = reinterpret_cast<const UCHAR *>(BCRYPT_CHAIN_MODE_CBC);
        if (!succeeded(BCryptSetProperty(h, BCRYPT_CHAINING_MODE, const_cast<PUCHAR>(mode),
                                         ULONG(sizeof BCRYPT_CHAIN_MODE_CBC), 0))) {
            BCryptCloseAlgorithmProvider(h, 0);
            return BCRYPT_ALG_HANDLE(nullptr);
        }
        return h;
    }();
    return provider;
}

}  // namespace

struct Aes128CbcDecryptor::State {
    BCRYPT_KEY_HANDLE key = nullptr;
    // The IV of the next call: the last ciphertext block so far.
    UCHAR chain[block] = {};
    ~State()
    {
        if (key) BCryptDestroyKey(key);
    }
};

Aes128CbcDecryptor::Aes128CbcDecryptor(const unsigned char *key, const unsigned char *iv)
    : state(std::make_unique<State>())
{
    const BCRYPT_ALG_HANDLE provider = aes_cbc_provider();
    if (!provider) return;
    BCRYPT_KEY_HANDLE k = nullptr;
    if (!succeeded(BCryptGenerateSymmetricKey(provider, &k, nullptr, 0, const_cast<PUCHAR>(key),
                                              block, 0)))
        return;
    state->key = k;
    std::memcpy(state->chain, iv, block);
}

Aes128CbcDecryptor::~Aes128CbcDecryptor() = default;

bool Aes128CbcDecryptor::ready() const { return state->key != nullptr; }

bool Aes128CbcDecryptor::decrypt(unsigned char *data, qint64 size)
{
    if (!state->key || size < 0 || size % block != 0 || size > 0x7fffffff) return false;
    if (size == 0) return true;
    // The next call chains from the last ciphertext block, which decrypting in place
    // overwrites: kept here, rather than trusting what the call leaves in the IV buffer.
    UCHAR next[block];
    std::memcpy(next, data + size - block, block);
    ULONG produced = 0;
    // No BCRYPT_BLOCK_PADDING: the padding stays in the bytes for the caller to check.
    const bool done = succeeded(BCryptDecrypt(state->key, data, ULONG(size), nullptr, state->chain,
                                              block, data, ULONG(size), &produced, 0)) &&
                      produced == ULONG(size);
    std::memcpy(state->chain, next, block);
    return done;
}

}  // namespace platform
