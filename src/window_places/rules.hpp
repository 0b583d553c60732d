// When a remembered place is put back: sizes too small to use are skipped, and a position only
// when enough of the window's title strip would lie on some display.
#pragma once

#include "window_places/place.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::window_places {

// A display's whole frame in physical pixels (not its work area).
struct Display {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};

struct Restore {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
    bool maximize = false;
};

// `displays` is nothing when they couldn't be listed: then no position is restored.
Restore plan_restore(const Place& place, const std::optional<std::vector<Display>>& displays);

// The strip 40 pixels tall along the window's top, `width` wide (400 when unknown), overlaps the
// display by at least 80 pixels across and 20 down. Computed in 64 bits, so no place can overflow.
bool title_strip_on(const Display& display, std::int64_t x, std::int64_t y,
                    std::optional<std::uint32_t> width);

// The page address has a query parameter named `fullscreen`, with any value or none.
bool asks_for_fullscreen(std::string_view url);

} // namespace velmora::window_places
