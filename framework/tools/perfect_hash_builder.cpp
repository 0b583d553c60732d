/*
 * Assigns n distinct keys to exactly n slots with no collision. Keys are hashed under a trial hash
 * key and grouped into buckets, then each bucket gets one displacement pair that sends all its
 * members to free slots. If a bucket finds no pair, the whole attempt is dropped and the next
 * trial key starts afresh.
 */
#include "perfect_hash_builder.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace fw::embed {

namespace {

using fw::assets::Displacement;
using fw::assets::HashParts;

constexpr int kAttempts = 32;

// Places each bucket, largest first, at the first displacement pair whose slots are all free and
// distinct. `taken` marks slots with the generation that claimed them, so a failed try needs no
// clearing.
bool place_buckets(const std::vector<HashParts>& parts,
                   const std::vector<std::vector<std::size_t>>& buckets, PerfectHash& out) {
    const std::size_t n = parts.size();
    std::vector<std::size_t> order(buckets.size());
    std::iota(order.begin(), order.end(), 0);
    // Large buckets need several free slots at once, which get scarce as the table fills. The
    // stable sort keeps buckets of equal size in index order, so the outcome is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    // `occupied` is final and belongs to placed buckets; `claimed` only concerns the current try.
    std::vector<bool> occupied(n, false);
    std::vector<std::uint64_t> claimed(n, 0);
    // Incremented before each try, so the initial zeros in `claimed` never match.
    std::uint64_t generation = 0;
    std::vector<std::size_t> slots;

    for (std::size_t b : order) {
        const auto& members = buckets[b];
        if (members.empty()) {
            continue;
        }
        bool placed = false;
        // Up to n * n pairs are tried per bucket: for n = 3, (0,0), (0,1), (0,2), (1,0) and so on
        // up to (2,2).
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                ++generation;
                slots.clear();
                const Displacement d{d1, d2};
                bool fits = true;
                for (std::size_t k : members) {
                    const std::size_t slot = fw::assets::slot_of(parts[k], d, n);
                    // The first test catches a clash with an earlier bucket, the second one
                    // between two members of this bucket.
                    if (occupied[slot] || claimed[slot] == generation) {
                        fits = false;
                        break;
                    }
                    claimed[slot] = generation;
                    slots.push_back(slot);
                }
                if (!fits) {
                    continue;
                }
                // Nothing is committed until every member fits. `slots` was filled in member
                // order, so index i names the same key in both.
                for (std::size_t i = 0; i < members.size(); ++i) {
                    occupied[slots[i]] = true;
                    out.slot_of_key[members[i]] = slots[i];
                }
                out.displacements[b] = d;
                placed = true;
            }
        }
        if (!placed) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<PerfectHash> build_perfect_hash(std::span<const std::string> keys) {
    // Sorts a copy, because slot_of_key is indexed by the caller's order.
    std::vector<std::string_view> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    // Equal keys hash alike under every trial key, so no displacement could part them.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        return std::nullopt;
    }
    const std::size_t n = keys.size();
    const std::size_t bucket_count = fw::assets::bucket_count_for(n);
    std::uint64_t key = 0x76656c6d6f726121ULL;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Each trial key derives from the one before. The successful one is returned in the
        // result, since a lookup must hash with it too.
        key = fw::assets::detail::mix64(key + attempt);
        std::vector<HashParts> parts;
        parts.reserve(n);
        std::vector<std::vector<std::size_t>> buckets(bucket_count);
        for (std::size_t i = 0; i < n; ++i) {
            parts.push_back(fw::assets::hash_parts(key, keys[i]));
            buckets[fw::assets::bucket_of(parts.back(), bucket_count)].push_back(i);
        }
        PerfectHash result{key, std::vector<Displacement>(bucket_count),
                           std::vector<std::size_t>(n)};
        if (place_buckets(parts, buckets, result)) {
            return result;
        }
    }
    return std::nullopt;
}

} // namespace fw::embed
