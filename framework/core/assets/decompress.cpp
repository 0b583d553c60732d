/*
 * Unpacks an entry's brotli stream in one call into a buffer of exactly the recorded size.
 */
#include "fw/assets/decompress.hpp"

#include <brotli/decode.h>

namespace fw::assets {

std::optional<std::string> decompress(const AssetView& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes produced. A longer
    // stream fails for want of room; a shorter one is caught by the comparison below.
    std::size_t written = out.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &written,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) {
        return std::nullopt;
    }
    return out;
}

} // namespace fw::assets
