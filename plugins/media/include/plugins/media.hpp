// The "media" plugin. Its commands arrive with the work that needs them.
#pragma once

#include "fw/plugin.hpp"

namespace plugins::media {

fw::Plugin init();

} // namespace plugins::media
