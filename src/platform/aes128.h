#pragma once

#include <QtGlobal>
#include <memory>

namespace platform {

// AES-128 in CBC mode, decrypting whole blocks in place, the chain carried from one call
// to the next. The padding is left where it is: the caller checks it.
class Aes128CbcDecryptor {
public:
    static constexpr int block = 16;

    // key and iv of 16 bytes each.
    Aes128CbcDecryptor(const unsigned char *key, const unsigned char *iv);
    ~Aes128CbcDecryptor();
    Aes128CbcDecryptor(const Aes128CbcDecryptor &) = delete;
    Aes128CbcDecryptor &operator=(const Aes128CbcDecryptor &) = delete;

    // False when the system refused the key; then nothing decrypts.
    bool ready() const;
    // Decrypts size bytes, a multiple of 16, in place; false when they do not decrypt.
    bool decrypt(unsigned char *data, qint64 size);

    struct State;

private:
    std::unique_ptr<State> state;
};

}  // namespace platform
