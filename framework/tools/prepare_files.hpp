#pragma once

#include "dist_scan.hpp"
#include "table_source.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fw::embed {

// One file made ready for the table.
struct PreparedFile {
    std::size_t size = 0;
    std::string compressed;
    std::optional<std::string> script_hash;      // .js and .mjs files
    std::optional<std::vector<SourceHash>> page; // .html files: their inline elements' hashes
    std::string error;                           // empty on success
};

// Reads, compresses and hashes every file, spread over the machine's cores; the result is in
// the order of `files` whatever the scheduling.
std::vector<PreparedFile> prepare_files(const std::vector<DistFile>& files);

} // namespace fw::embed
