#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw::embed {

// The whole file; empty when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes `content` unless the file already holds exactly that, so an unchanged output keeps its
// time stamp and nothing downstream rebuilds. Returns an error text, empty on success.
std::string write_if_changed(const std::filesystem::path& path, std::string_view content);

} // namespace fw::embed
