#include "PlatformKit/crypto/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>

namespace pellory::platform::crypto {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

constexpr std::size_t largest = static_cast<std::size_t>(std::numeric_limits<int>::max());

int length(std::size_t size) { return static_cast<int>(size); }

}  // namespace

bool randomBytes(std::span<std::uint8_t> out) {
    if (out.size() > largest) return false;
    return out.empty() || RAND_bytes(out.data(), length(out.size())) == 1;
}

void wipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

bool pbkdf2HmacSha256(std::string_view passphrase, std::span<const std::uint8_t> salt, int rounds,
                      std::span<std::uint8_t> out) {
    if (rounds < 1 || passphrase.size() > largest || salt.size() > largest || out.size() > largest) return false;
    return PKCS5_PBKDF2_HMAC(passphrase.data(), length(passphrase.size()), salt.data(), length(salt.size()), rounds,
                             EVP_sha256(), length(out.size()), out.data()) == 1;
}

bool aesGcmSeal(std::span<const std::uint8_t, aesKeyBytes> key, std::span<const std::uint8_t> nonce,
                std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
                std::span<std::uint8_t, gcmTagBytes> tag) {
    if (ciphertext.size() != plaintext.size() || plaintext.size() > largest || nonce.size() > largest) return false;
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    return context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, length(nonce.size()), nullptr) == 1 &&
           EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
           (plaintext.empty() || EVP_EncryptUpdate(context.get(), ciphertext.data(), &written, plaintext.data(),
                                                   length(plaintext.size())) == 1) &&
           EVP_EncryptFinal_ex(context.get(), ciphertext.data() + written, &written) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, length(tag.size()), tag.data()) == 1;
}

GcmOpening aesGcmOpen(std::span<const std::uint8_t, aesKeyBytes> key, std::span<const std::uint8_t> nonce,
                      std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, gcmTagBytes> tag,
                      std::span<std::uint8_t> plaintext) {
    if (plaintext.size() != ciphertext.size() || ciphertext.size() > largest || nonce.size() > largest)
        return GcmOpening::failed;
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, length(nonce.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        (!ciphertext.empty() && EVP_DecryptUpdate(context.get(), plaintext.data(), &written, ciphertext.data(),
                                                  length(ciphertext.size())) != 1))
        return GcmOpening::failed;
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    std::array<std::uint8_t, gcmTagBytes> expected{};
    std::copy(tag.begin(), tag.end(), expected.begin());
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, length(expected.size()), expected.data()) != 1)
        return GcmOpening::failed;
    if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &written) != 1) {
        wipe(plaintext.data(), plaintext.size());
        return GcmOpening::notAuthentic;
    }
    return GcmOpening::opened;
}

std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int written = 0;
    HMAC(EVP_sha256(), key.data(), length(key.size()), data.data(), data.size(), digest.data(), &written);
    return digest;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int written = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &written, EVP_sha256(), nullptr);
    return digest;
}

}  // namespace pellory::platform::crypto
