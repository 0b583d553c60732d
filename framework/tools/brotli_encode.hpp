#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw::embed {

// One brotli stream of the bytes; empty when the encoder fails.
std::optional<std::string> brotli_compress(std::string_view bytes, int quality);

// Quality 11 for small files; large ones (fonts, WebAssembly) get 9, which is many times faster
// and nearly as small.
int brotli_quality_for(std::size_t size);

} // namespace fw::embed
