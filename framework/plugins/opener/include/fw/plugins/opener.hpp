// Opening URLs, files and folders with the desktop's default handlers, within the call's scope.
//
//   open_url {url, with?}          the url must match a {"url": pattern} of the scope
//   open_path {path, with?}        the path must match a {"path": pattern} of the scope
//   reveal_item_in_dir {paths}     shows the items in the file manager
//
// Patterns match the whole text, "*" standing for any run of characters. `with` names one of the
// applications registered for that kind of URL or file. With VELMORA_OPENER_LOG=<file> set,
// nothing is launched: each URL or path that would be opened is appended to that file as a line.
#pragma once

#include "fw/plugin.hpp"

#include <string_view>

namespace fw::plugins::opener {

Plugin plugin();

// The script every page runs first: new-target link clicks go to open_url.
std::string_view page_script();

// Whether `text` matches the whole `pattern` ("*" is any run of characters, even none).
bool matches(std::string_view pattern, std::string_view text);

} // namespace fw::plugins::opener
