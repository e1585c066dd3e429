#include <openssl/evp.h>

#include "platform/aes128.h"

namespace platform {

struct Aes128CbcDecryptor::State {
    EVP_CIPHER_CTX *ctx = nullptr;
    ~State() { EVP_CIPHER_CTX_free(ctx); }
};

Aes128CbcDecryptor::Aes128CbcDecryptor(const unsigned char *key, const unsigned char *iv)
    : state(std::make_unique<State>())
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return;
    state->ctx = ctx;
    if (EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        state->ctx = nullptr;
    }
}

Aes128CbcDecryptor::~Aes128CbcDecryptor() = default;

bool Aes128CbcDecryptor::ready() const { return state->ctx != nullptr; }

bool Aes128CbcDecryptor::decrypt(unsigned char *data, qint64 size)
{
    if (!state->ctx || size < 0 || size % block != 0 || size > 0x7fffffff) return false;
    int produced = 0;
    return EVP_DecryptUpdate(state->ctx, data, &produced, data, int(size)) == 1 && produced == size;
}

}  // namespace platform
