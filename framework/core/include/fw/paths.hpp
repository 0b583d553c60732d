// The program's own folders, from the XDG base directories and the program's identifier.
#pragma once

#include "fw/result.hpp"

#include <filesystem>
#include <string>

namespace fw {

struct AppPaths {
    std::filesystem::path data{};    // $XDG_DATA_HOME/<identifier>
    std::filesystem::path config{};  // $XDG_CONFIG_HOME/<identifier>
    std::filesystem::path cache{};   // $XDG_CACHE_HOME/<identifier>
    std::filesystem::path runtime{}; // $XDG_RUNTIME_DIR, else a private folder in the temporary folder

    static Result<AppPaths> resolve(const std::string& identifier);
};

} // namespace fw
