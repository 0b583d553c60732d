// The "screen" plugin. Its commands arrive with the work that needs them.
#pragma once

#include "fw/plugin.hpp"

namespace plugins::screen {

fw::Plugin init();

} // namespace plugins::screen
