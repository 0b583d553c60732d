// The build target named to the pages, set in every page before its own scripts run.
#pragma once

#include "fw/plugin.hpp"

namespace velmora {

inline constexpr const char* build_target = "linux";

fw::Plugin build_target_plugin();

} // namespace velmora
