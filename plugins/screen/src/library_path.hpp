// Paths the pages name library files by: "library/..." relative to the app data folder.
#pragma once

#include "plugins/library_path.hpp"

namespace plugins::screen {

// The path's plain components when it is a library path; empty and inner "." parts are skipped.
inline std::optional<std::filesystem::path> library_relative(std::string_view path) {
    return plugins::library_relative(path, InnerDots::skip);
}

} // namespace plugins::screen
