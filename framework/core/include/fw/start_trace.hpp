// Moments of the program's start, for the start-up benchmark: when the environment names a file
// in FW_START_TRACE, each mark appends "<name> <milliseconds since the epoch>" to it. Without it
// a mark costs one check.
#pragma once

#include <string_view>

namespace fw {

void start_mark(std::string_view name);

} // namespace fw
