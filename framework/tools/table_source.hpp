#pragma once

#include "fw/assets/perfect_hash.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fw::embed {

struct SourceEntry {
    std::string path;
    std::size_t offset = 0;
    std::size_t compressed_size = 0;
    std::size_t size = 0;
};

struct SourceHash {
    std::string value;
    bool is_style = false;
};

struct SourcePage {
    std::string path;
    std::vector<SourceHash> hashes;
};

// Everything the generated translation unit states. The blob itself is pulled in by the
// assembler, so the source stays small however many files the table has.
struct TableSource {
    std::string function_name;
    std::filesystem::path blob_path; // absolute
    std::string blob_sha256;         // written into the source so a new blob recompiles it
    std::uint64_t key = 0;
    std::vector<fw::assets::Displacement> displacements;
    std::vector<SourceEntry> entries_by_slot;
    std::vector<std::string> file_script_hashes;
    std::vector<SourcePage> pages; // sorted by path
};

// A C identifier, usable both as the function's name and inside the blob's symbol.
bool is_identifier(std::string_view name);

std::string table_source(const TableSource& table);

} // namespace fw::embed
