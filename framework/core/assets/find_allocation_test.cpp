// Counts every allocation in this test binary, so a lookup that allocates is caught.

#include "fixture_table.hpp"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <string>

namespace {

std::atomic<std::size_t> g_allocations{0};

} // namespace

// Replaces the global operator for the whole binary. malloc(0) may return null, which would look
// like exhausted memory here, so an empty request asks for one byte.
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Forwards to the operator above, so an array allocation is counted once.
void* operator new[](std::size_t size) {
    return operator new(size);
}

// Memory now comes from malloc, so each delete form must hand it to free.
void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace fw::assets {
namespace {

TEST(AssetTableFind, AllocatesNothing) {
    const AssetTable& table = fw_assets_fixture_table();
    const std::size_t before_probe = g_allocations.load();
    auto probe = std::make_unique<std::string>(100, 'x'); // proves the counter counts
    ASSERT_GT(g_allocations.load(), before_probe);
    probe.reset();

    // Read after the probe, so the probe's own allocations stay out of the result.
    const std::size_t before = g_allocations.load();
    std::size_t hits = 0;
    for (std::string_view key : testing::kFixtureKeys) {
        hits += table.find(key).has_value() ? 1 : 0;
    }
    for (std::string_view miss : {"/", "/nope", "/assets/a-much-longer-path-than-any-key.js"}) {
        hits += table.find(miss).has_value() ? 1 : 0;
    }
    // Taken before the EXPECT lines, since the test framework may allocate too.
    const std::size_t allocations = g_allocations.load() - before;
    // Equality needs each key to hit and each of the three other paths to miss.
    EXPECT_EQ(hits, testing::kFixtureKeys.size());
    EXPECT_EQ(allocations, 0u);
}

} // namespace
} // namespace fw::assets
