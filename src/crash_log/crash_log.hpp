// Native crash reports: every panic of the shell, an unhandled exception that ends the program
// and a fatal signal each leave one JSON report in the reports folder, which the main page takes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::crash_log {

// Sets the reports folder and the version the reports carry, and installs the hooks, each passing
// on to what was installed before it. Only the first call in a process does anything.
void install(const std::filesystem::path& folder, const std::string& version);

// The texts of the reports in the installed folder, oldest first; each file taken is removed
// (also one that couldn't be read). Empty when nothing is installed or the folder can't be listed.
std::vector<std::string> take();
std::vector<std::string> take_from(const std::filesystem::path& folder);

} // namespace velmora::crash_log
