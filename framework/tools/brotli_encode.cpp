#include "brotli_encode.hpp"

#include <brotli/encode.h>

namespace fw::embed {

std::optional<std::string> brotli_compress(std::string_view bytes, int quality) {
    std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
    if (capacity == 0) {
        return std::nullopt;
    }
    std::string out(capacity, '\0');
    if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &capacity,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
        return std::nullopt;
    }
    out.resize(capacity);
    return out;
}

int brotli_quality_for(std::size_t size) {
    constexpr std::size_t kLarge = 1024 * 1024;
    return size > kLarge ? 9 : BROTLI_MAX_QUALITY;
}

} // namespace fw::embed
