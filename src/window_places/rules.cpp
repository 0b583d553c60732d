/*
 * Decides, from a remembered place and the list of displays, what a new window gets back, and
 * tells from a URL whether full screen was asked for. Both work on their arguments alone and call
 * no window, so they can be tested with plain values.
 */
#include "window_places/rules.hpp"

#include "fw/percent.hpp"

#include <algorithm>
#include <string>

namespace velmora::window_places {

bool title_strip_on(const Display& d, std::int64_t x, std::int64_t y,
                    std::optional<std::uint32_t> width) {
    // Everything is computed in 64 bits, since x plus a width near 4294967295 would not fit in 32.
    // An overlap comes out negative when the strip misses the display, and then fails the test
    // below.
    const std::int64_t w = width ? static_cast<std::int64_t>(*width) : 400;
    const std::int64_t across = std::min(d.x + d.width, x + w) - std::max(x, d.x);
    const std::int64_t down = std::min(d.y + d.height, y + 40) - std::max(y, d.y);
    return across >= 80 && down >= 20;
}

Restore plan_restore(const Place& place, const std::optional<std::vector<Display>>& displays) {
    Restore r;
    if (place.width && place.height && *place.width >= 200 && *place.height >= 100)
        r.size = std::pair(*place.width, *place.height);
    // The strip uses the remembered width even when it was too small to restore: 150 wide at x -71
    // gives 79 across and no position.
    if (place.x && place.y && displays &&
        std::any_of(displays->begin(), displays->end(), [&](const Display& d) {
            return title_strip_on(d, *place.x, *place.y, place.width);
        }))
        r.position = std::pair(*place.x, *place.y);
    r.maximize = place.maximized;
    return r;
}

namespace {

// A query parameter's name as a form decoder reads it: "+" is a space, "%XX" a byte.
std::string decoded(std::string_view s) {
    std::string text(s);
    // Has to come before the decoding, or a plus sign written as "%2B" would turn into a space
    // too.
    std::replace(text.begin(), text.end(), '+', ' ');
    return fw::percent_decode(text);
}

} // namespace

bool asks_for_fullscreen(std::string_view url) {
    // The fragment is cut off first, so that a "?" behind "#" isn't taken for the start of a
    // query.
    auto fragment = url.find('#');
    if (fragment != std::string_view::npos)
        url = url.substr(0, fragment);
    auto question = url.find('?');
    if (question == std::string_view::npos)
        return false;
    std::string_view query = url.substr(question + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        // Without an "&", `substr` takes all that is left, and the next line then ends the loop.
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (decoded(pair.substr(0, pair.find('='))) == "fullscreen")
            return true;
    }
    return false;
}

} // namespace velmora::window_places
