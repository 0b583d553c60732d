#pragma once

#include "fw/assets/perfect_hash.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fw::embed {

struct PerfectHash {
    std::uint64_t key = 0;
    std::vector<fw::assets::Displacement> displacements; // one per bucket
    std::vector<std::size_t> slot_of_key;                // slot of keys[i]
};

// A hash-and-displace perfect hash of distinct keys. Keys are tried in a fixed sequence, so the
// result is the same on every run. Empty when no key places every bucket (duplicate keys).
std::optional<PerfectHash> build_perfect_hash(std::span<const std::string> keys);

} // namespace fw::embed
