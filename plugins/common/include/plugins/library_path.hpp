// Paths the pages name library files by: "library/..." relative to the app data folder. One rule
// for every plugin that takes such paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace plugins {

// What an empty or "." component inside the path means: skipped, or a path that isn't a library path.
enum class InnerDots { skip, refuse };

// The path's plain components when it is a library path (first component exactly "library", at
// least one more, no root, no parent step, not starting at "."); nothing otherwise.
std::optional<std::filesystem::path> library_relative(std::string_view path, InnerDots inner);

} // namespace plugins
