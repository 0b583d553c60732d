// The files plugin "fs": the pages' file commands, each path checked by the path scope first.
#pragma once

#include "fw/plugin.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace fw::plugins::fs {

// Paths are admitted by `allow_patterns` (less those matching `deny_patterns`), which may begin
// with "$APPDATA" or "$APPCACHE", and by what other plugins admit while the program runs. The
// set-up registers the fw::PathScope it builds (and a fw::ResourceTable when there is none) as
// managed state.
Plugin plugin(std::vector<std::string> allow_patterns, std::vector<std::string> deny_patterns);

// Removes, below `folder`, the hidden files that writes leave behind when the program is killed
// mid-write: a whole-file write's ".NAME.xxxxxxxx.tmp" and a sliced save's ".NAME.part", when last
// changed before `before` (the program's start, so a write of this run is never touched).
// Symlinks are not followed. Answers how many files went.
std::size_t remove_leftovers(const std::filesystem::path& folder,
                             std::chrono::system_clock::time_point before);

} // namespace fw::plugins::fs
