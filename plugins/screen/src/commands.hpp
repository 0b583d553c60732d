// The screen plugin's commands.
#pragma once

#include "fw/plugin.hpp"

namespace plugins::screen {

fw::Commands commands();

} // namespace plugins::screen
