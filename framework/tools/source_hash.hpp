#pragma once

#include <string>
#include <string_view>

namespace fw::embed {

// The CSP source expression for bytes: "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string sha256_source(std::string_view bytes);

} // namespace fw::embed

namespace fw::embed {

// The SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

} // namespace fw::embed
