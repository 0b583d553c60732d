#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fw::embed {

struct DistFile {
    std::string key; // "/" + the path relative to the folder, with "/" separators
    std::filesystem::path path;
};

struct DistScan {
    std::vector<DistFile> files;                // every regular file, sorted by key
    std::vector<std::filesystem::path> folders; // the folder and all folders below it
    std::string error;                          // empty on success
};

DistScan scan_dist(const std::filesystem::path& root);

} // namespace fw::embed
