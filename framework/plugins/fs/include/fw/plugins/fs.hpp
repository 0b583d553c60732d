// The files plugin "fs": the pages' file commands, each path checked by the path scope first.
#pragma once

#include "fw/plugin.hpp"

#include <string>
#include <vector>

namespace fw::plugins::fs {

// Paths are admitted by `allow_patterns` (less those matching `deny_patterns`), which may begin
// with "$APPDATA" or "$APPCACHE", and by what other plugins admit while the program runs. The
// set-up registers the fw::PathScope it builds (and a fw::ResourceTable when there is none) as
// managed state.
Plugin plugin(std::vector<std::string> allow_patterns, std::vector<std::string> deny_patterns);

} // namespace fw::plugins::fs
