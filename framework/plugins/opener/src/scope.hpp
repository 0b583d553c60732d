// What a call's scope admits: {"url": pattern} and {"path": pattern} values of its lists.
#pragma once

#include "fw/plugins/opener.hpp"

namespace fw::plugins::opener {

// True when an allow value of the command's or the plugin's list has `key` matching `value`.
bool admitted(const json& scope, const char* key, std::string_view value);

} // namespace fw::plugins::opener
