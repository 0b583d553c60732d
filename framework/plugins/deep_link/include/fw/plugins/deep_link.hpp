// Links of the program's own URL schemes: the ones it was started with, the ones a later start
// hands over, and the desktop's registration of the program as their handler.
//
//   get_current              -> the current links (list), or null
//   is_registered {protocol} -> bool
//   register {protocol}, unregister {protocol}
//   event "deep-link://new-url" with the list of links a later start handed over
//
// Registration writes a desktop entry named after the executable ("<name>.desktop", Exec= the
// running executable with %U, and the settings' "mimeTypes" besides the schemes) to
// $XDG_DATA_HOME/applications and makes it the default for
// "x-scheme-handler/<scheme>" in $XDG_CONFIG_HOME/mimeapps.list, leaving the rest of that file as
// it was; the file types are listed but never made the default. The plugin's set-up registers
// every desktop scheme of the settings, and writes a hidden entry for each of the settings'
// "companions" ({"executable", "name"}: a program in the same folder, offered for the same types).
#pragma once

#include "fw/plugin.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fw::plugins::deep_link {

inline constexpr const char* new_url_event = "deep-link://new-url";

// `settings`: {"desktop": {"schemes": [...], "mimeTypes": [...], "companions": [...]},
// "mobile": [...]}. The start's arguments are read
// from the process unless given.
Plugin plugin(json settings, std::optional<std::vector<std::string>> start_args = std::nullopt);

// A later start's arguments: its links of our schemes become the current ones and reach the
// pages as the event above. Arguments that are no such link are ignored.
void on_urls(App& app, std::vector<std::string> urls);

} // namespace fw::plugins::deep_link
