/*
 * Draws 16 random bytes from OpenSSL and spells each as two lower-case hex digits, high half
 * first, so 0x3f becomes "3f" and a nonce has 32 characters.
 */
#include "nonce.hpp"

#include <array>
#include <openssl/rand.h>

namespace fw::assets {

std::optional<std::string> random_nonce() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xf];
    }
    return out;
}

} // namespace fw::assets
