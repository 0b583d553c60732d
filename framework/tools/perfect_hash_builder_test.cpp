/*
 * Checks the builder together with the run-time table that uses its result: slots must be
 * distinct, lookups must reach the right entry, and repeated builds must agree. Empty, single and
 * duplicated inputs are tried as well.
 */
#include "fw/assets/asset_table.hpp"
#include "perfect_hash_builder.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace fw::embed {
namespace {

// Paths shaped like a real web build: thousands of near-identical icon names and a few short ones.
std::vector<std::string> build_like_keys() {
    // The empty string is an ordinary key here, distinct from "/".
    std::vector<std::string> keys{"", "/", "/a", "/b", "/index.html", "/splash.html"};
    for (int i = 0; i < 2100; ++i) {
        keys.push_back("/assets/icons/icon-" + std::to_string(i) + ".svg");
    }
    for (int i = 0; i < 150; ++i) {
        // The factor spreads the numbers from 0 to 1179931, so these names vary in length.
        keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
    }
    return keys;
}

TEST(PerfectHashBuilder, PlacesThousandsOfKeysWhereTheTableFindsThem) {
    const std::vector<std::string> keys = build_like_keys();
    const auto phf = build_perfect_hash(keys);
    ASSERT_TRUE(phf.has_value());
    EXPECT_EQ(phf->displacements.size(), fw::assets::bucket_count_for(keys.size()));
    // A set drops repeats, so having as many slots as keys (6 + 2100 + 150 = 2256) proves that no
    // two keys collide.
    EXPECT_EQ(std::set<std::size_t>(phf->slot_of_key.begin(), phf->slot_of_key.end()).size(),
              keys.size());

    // The run-time table must agree with the builder on every key.
    std::vector<fw::assets::AssetEntry> entries(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Each entry carries its key's index, so the check of `size` below shows that the lookup
        // reached that very entry.
        entries[phf->slot_of_key[i]] = {keys[i], i, 0, i};
    }
    const fw::assets::AssetTable table(nullptr, phf->key, entries, phf->displacements, {}, {});
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto found = table.find(keys[i]);
        ASSERT_TRUE(found.has_value()) << keys[i];
        EXPECT_EQ(found->size, i);
    }
    // The icons end at 2099, so this key differs from real ones only in its number and must still
    // be rejected.
    EXPECT_FALSE(table.find("/assets/icons/icon-2100.svg").has_value());
}

// Generated outputs can only stay unchanged between runs if the builder is repeatable.
TEST(PerfectHashBuilder, SameKeysGiveTheSameTable) {
    const std::vector<std::string> keys = build_like_keys();
    const auto first = build_perfect_hash(keys);
    const auto second = build_perfect_hash(keys);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->key, second->key);
    EXPECT_EQ(first->slot_of_key, second->slot_of_key);
}

TEST(PerfectHashBuilder, EdgeSizes) {
    // With no keys every bucket is empty, so the first attempt succeeds.
    const auto none = build_perfect_hash({});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(fw::assets::AssetTable(nullptr, none->key, {}, none->displacements, {}, {})
                     .find("/index.html")
                     .has_value());

    const std::vector<std::string> one{"/index.html"};
    const auto single = build_perfect_hash(one);
    ASSERT_TRUE(single.has_value());
    // One key means one slot, so 0 is the only possible place.
    EXPECT_EQ(single->slot_of_key, std::vector<std::size_t>{0});

    // The equal keys are apart on purpose: finding them takes the builder's sort.
    const std::vector<std::string> duplicated{"/a", "/b", "/a"};
    EXPECT_FALSE(build_perfect_hash(duplicated).has_value());
}

} // namespace
} // namespace fw::embed
