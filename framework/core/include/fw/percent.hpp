// Percent-encoding as pages write paths and URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw {

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view raw);

// The same, but any malformed escape or a decoded NUL byte makes the whole text unreadable.
std::optional<std::string> percent_decode_strict(std::string_view raw);

} // namespace fw
