// Paths the pages name library files by: "library/..." relative to the app data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace plugins::screen {

// The path's plain components when it is a library path (first component exactly "library", at
// least one more, no root, no parent step, not starting at "."; empty and inner "." parts are
// skipped); nothing otherwise.
std::optional<std::filesystem::path> library_relative(std::string_view path);

} // namespace plugins::screen
