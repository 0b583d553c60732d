// JSON that comes from outside the program (page bodies, downloaded manifests, messages from
// another copy, files read back) is nested no deeper than a fixed limit. The parser itself does
// not recurse, but copying, printing and comparing a value do: a payload nested 100,000 levels
// deep would overflow the stack of whichever thread touches it next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fw {

inline constexpr std::size_t max_json_depth = 512;

// Whether the arrays and objects in `text` nest no deeper than `limit`. Brackets inside strings
// don't count; the text need not be valid JSON (the parser judges that afterwards).
bool json_depth_within(std::string_view text, std::size_t limit = max_json_depth);

// "… nested deeper than 512 levels.", after the name of what was read.
std::string too_deep_text(std::string_view what);

} // namespace fw
