// The "window-places" plugin: remembers where `main` and `prompter` were and how large, and puts
// each back there when its window is made again.
#pragma once

#include "fw/plugin.hpp"

namespace velmora::window_places {

fw::Plugin plugin();

} // namespace velmora::window_places
