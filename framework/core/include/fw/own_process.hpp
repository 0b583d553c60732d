// What the running program knows of itself: its start arguments and its executable file.
#pragma once

#include "fw/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace fw {

// The arguments the process was started with, its program path first.
std::vector<std::string> own_arguments();

// The executable file of the running program. After an update has replaced it, this is the
// file now at its path.
Result<std::filesystem::path> own_executable();

} // namespace fw
