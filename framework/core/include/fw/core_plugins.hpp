// The framework's own plugins that every application has: events, windows and app information.
#pragma once

#include "fw/plugin.hpp"

#include <string>
#include <vector>

namespace fw {

inline constexpr const char* framework_version = "1.0.0";

Plugin event_plugin();
Plugin window_plugin();
Plugin webview_plugin();
Plugin app_plugin();
Plugin path_plugin();

// A group whose commands exist but do nothing on this system (tray, menus, images).
Plugin unavailable_plugin(std::string name, std::vector<std::string> commands);

// Only for automated tests of the program: echoes and channel bursts over the real IPC path.
Plugin automation_plugin();

} // namespace fw
