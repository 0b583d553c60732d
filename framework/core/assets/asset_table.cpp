/*
 * Answers lookups in the compiled-in table, files by perfect hash and page hashes by binary
 * search, and returns views into the table instead of copies.
 */
#include "fw/assets/asset_table.hpp"

#include <algorithm>

namespace fw::assets {

std::optional<AssetView> AssetTable::find(std::string_view path) const noexcept {
    // Both sizes are divisors in bucket_of and slot_of, so an empty table has to leave before the
    // hashing.
    if (entries_.empty() || displacements_.empty()) {
        return std::nullopt;
    }
    const HashParts parts = hash_parts(key_, path);
    const Displacement d = displacements_[bucket_of(parts, displacements_.size())];
    const AssetEntry& entry = entries_[slot_of(parts, d, entries_.size())];
    // Every path lands on some slot; only the stored key tells a hit from a miss.
    if (entry.path != path) {
        return std::nullopt;
    }
    return AssetView{entry.path, {blob_ + entry.offset, entry.compressed_size}, entry.size};
}

std::span<const ContentHash> AssetTable::page_hashes(std::string_view page) const noexcept {
    // Needs pages_ sorted by path. An unknown page lands on its next larger neighbour or on the
    // end, hence the check that follows.
    const auto it = std::lower_bound(
        pages_.begin(), pages_.end(), page,
        [](const PageHashes& p, std::string_view wanted) { return p.page < wanted; });
    if (it == pages_.end() || it->page != page) {
        return {};
    }
    return it->hashes;
}

} // namespace fw::assets
