#pragma once

// The hash shared by the build-time table generator and the run-time lookup. Both sides must
// agree bit for bit, so it lives in one header and is constexpr.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fw::assets {

// One bucket's pair of displacements: a key of the bucket lands in slot
// (f2 + d1 * f1 + d2) mod n.
struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

// The three values a key's hash is cut into: one picks the bucket, two place it.
struct HashParts {
    std::uint32_t bucket = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

namespace detail {

constexpr std::uint64_t rotl(std::uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
}

constexpr std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    constexpr void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    constexpr void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

} // namespace detail

// SipHash-1-3 of the bytes under a 64-bit key (the second half of the 128-bit SipHash key is
// derived from the first).
constexpr std::uint64_t keyed_hash(std::uint64_t key, std::string_view bytes) {
    const std::uint64_t k0 = key;
    const std::uint64_t k1 = detail::mix64(key);
    detail::SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
                       k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = bytes.size() - bytes.size() % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (std::size_t j = 0; j < 8; ++j) {
            m |= std::uint64_t{static_cast<unsigned char>(bytes[i + j])} << (8 * j);
        }
        s.absorb(m);
    }
    std::uint64_t last = std::uint64_t{bytes.size() & 0xff} << 56;
    for (std::size_t j = 0; whole + j < bytes.size(); ++j) {
        last |= std::uint64_t{static_cast<unsigned char>(bytes[whole + j])} << (8 * j);
    }
    s.absorb(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

constexpr HashParts hash_parts(std::uint64_t key, std::string_view path) {
    const std::uint64_t h = keyed_hash(key, path);
    const std::uint64_t g = detail::mix64(h);
    return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h),
            static_cast<std::uint32_t>(g)};
}

// About five keys per bucket keeps the displacement table small and placement quick.
constexpr std::size_t bucket_count_for(std::size_t entry_count) {
    return (entry_count + 4) / 5;
}

constexpr std::size_t bucket_of(const HashParts& parts, std::size_t bucket_count) {
    return parts.bucket % bucket_count;
}

// Every factor is reduced below n (< 2^32) first, so the sum cannot overflow 64 bits.
constexpr std::size_t slot_of(const HashParts& parts, Displacement d, std::size_t entry_count) {
    const std::uint64_t n = entry_count;
    return static_cast<std::size_t>((parts.f2 % n + std::uint64_t{d.d1} * (parts.f1 % n) + d.d2) %
                                    n);
}

} // namespace fw::assets
