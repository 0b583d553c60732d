// The "speech" plugin. Its commands arrive with the work that needs them.
#pragma once

#include "fw/plugin.hpp"

namespace plugins::speech {

fw::Plugin init();

} // namespace plugins::speech
