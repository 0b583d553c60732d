// The framework's own plugins that every application has: events, windows and app information.
#pragma once

#include "fw/plugin.hpp"

namespace fw {

Plugin event_plugin();
Plugin window_plugin();
Plugin app_plugin();

// Only for automated tests of the program: echoes and channel bursts over the real IPC path.
Plugin automation_plugin();

} // namespace fw
