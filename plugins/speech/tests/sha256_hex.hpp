// The SHA-256 of some bytes as lower-case hexadecimal, as model rows carry it.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace speech_tests {

inline std::string sha256(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

} // namespace speech_tests
