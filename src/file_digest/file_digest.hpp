// The SHA-256 of a file read by the program: sync hashes every library file it sends, and bytes
// that cross into the page first arrive many times slower than the disk gives them.
#pragma once

#include "fw/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::file_digest {

struct Digest {
    std::string sha256; // lower-case hex
    std::uint64_t size = 0;
};

// Reads the whole file in 4 MiB slices; fails with a sentence when it can't be opened or read.
fw::Result<Digest> sha256_of(const std::filesystem::path& file);

} // namespace velmora::file_digest
