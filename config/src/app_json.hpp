// The configuration's JSON sources and the icon's pixels, compiled into the program.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace config {

std::string_view app_json_text();
std::string_view page_policy_json_text();
std::string_view manifests_json_text();
std::string_view capabilities_json_text();
std::string_view grants_json_text();
std::span<const std::uint8_t> default_icon_rgba();

} // namespace config
