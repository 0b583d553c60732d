// The app's own commands, which every page calls by bare name.
#pragma once

#include "fw/plugin.hpp"

namespace velmora {

fw::Commands app_commands();

} // namespace velmora
