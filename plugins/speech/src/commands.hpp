// The plugin's nine commands, each where it must run: quick ones where the request arrives,
// the rest as tasks that hand any waiting to the blocking pool.
#pragma once

#include "fw/plugin.hpp"

namespace plugins::speech {

fw::Commands commands();

} // namespace plugins::speech
