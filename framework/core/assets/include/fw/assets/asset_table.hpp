#pragma once

// The web application compiled into the program: a constant perfect-hash map from a path such as
// "/index.html" to the file's brotli stream, with the script and inline-element hashes that the
// page policy needs. Tables are generated at build time (fw_embed_assets) and never change.

#include "fw/assets/perfect_hash.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace fw::assets {

// One file: its key and where its compressed bytes sit in the table's blob.
struct AssetEntry {
    std::string_view path;
    std::size_t offset = 0;
    std::size_t compressed_size = 0;
    std::size_t size = 0; // uncompressed
};

// A CSP source expression such as "'sha256-...'" with the directive it belongs to.
struct ContentHash {
    std::string_view value;
    bool is_style = false;
};

// The hashes of one page's inline <script> (and <style>) elements, in document order.
struct PageHashes {
    std::string_view page;
    std::span<const ContentHash> hashes;
};

// What a lookup hands out: views into the table, valid for the program's life.
struct AssetView {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
    std::size_t size = 0; // uncompressed
};

class AssetTable {
  public:
    constexpr AssetTable() = default;

    // `entries` are in slot order, `displacements` one per bucket, `pages` sorted by path.
    constexpr AssetTable(const std::uint8_t* blob, std::uint64_t key,
                         std::span<const AssetEntry> entries,
                         std::span<const Displacement> displacements,
                         std::span<const std::string_view> file_script_hashes,
                         std::span<const PageHashes> pages)
        : blob_(blob), key_(key), entries_(entries), displacements_(displacements),
          file_script_hashes_(file_script_hashes), pages_(pages) {}

    // Exact key lookup; allocates nothing.
    std::optional<AssetView> find(std::string_view path) const noexcept;

    std::size_t size() const noexcept { return entries_.size(); }

    // One "'sha256-<base64>'" per .js/.mjs file, over the uncompressed bytes.
    std::span<const std::string_view> file_script_hashes() const noexcept {
        return file_script_hashes_;
    }

    // The inline-element hashes of one page; empty for a page without any or an unknown path.
    std::span<const ContentHash> page_hashes(std::string_view page) const noexcept;

  private:
    const std::uint8_t* blob_ = nullptr;
    std::uint64_t key_ = 0;
    std::span<const AssetEntry> entries_;
    std::span<const Displacement> displacements_;
    std::span<const std::string_view> file_script_hashes_;
    std::span<const PageHashes> pages_;
};

} // namespace fw::assets
