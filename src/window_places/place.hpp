// A window's remembered place and the file that keeps the places of all windows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::window_places {

// Physical pixels: the inner (content) size and the outer top-left corner.
struct Place {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    bool maximized = false;
    // Kept as read and written back unchanged; nothing here sets or uses them.
    std::optional<std::int32_t> kwin_x;
    std::optional<std::int32_t> kwin_y;

    bool operator==(const Place&) const = default;
};

// By window label.
using Places = std::map<std::string, Place>;

// The file's text, or nothing when anything in it doesn't fit: a syntax error, a value of the
// wrong type or out of its field's range, a key given twice within one place, trailing text.
// Unknown keys are ignored; null leaves an optional field unset.
std::optional<Places> parse_places(std::string_view text);

// Pretty JSON, two spaces per level; within a place the fields in their order, unset ones left
// out and `maximized` only when true.
std::string places_text(const Places& places);

} // namespace velmora::window_places
