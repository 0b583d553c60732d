/*
 * Turns SHA-256 digests from OpenSSL into text, as a quoted Base64 expression or as hex. Both
 * functions have room for the largest digest and use only the `length` bytes that were filled in.
 */
#include "source_hash.hpp"

#include <array>
#include <openssl/evp.h>

namespace fw::embed {

std::string sha256_source(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // Base64 of 32 bytes is 44 characters; EVP_EncodeBlock adds a terminating NUL.
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
    // The returned count excludes the terminating NUL, so appending `written` characters leaves it
    // out.
    const int written = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(length));
    std::string out = "'sha256-";
    out.append(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(written));
    out += '\'';
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, and a zero half is kept: 0x0f becomes "0f".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

} // namespace fw::embed
