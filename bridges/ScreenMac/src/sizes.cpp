/*
 * Brings a picture's size down to a limit on its long side, keeping its shape, with no enlarging;
 * a snapshot starts from the whole recording size and is reduced again.
 */
#include "sizes.hpp"

#include <algorithm>
#include <cmath>

namespace screenmac {
namespace {

// Truncates, then drops an odd pixel: 1079.9 becomes 1079, then 1078. The negated test also turns
// NaN into 2.
std::uint32_t even(double side) {
    const double whole = std::trunc(side);
    if (!(whole > 2))
        return 2;
    auto n = static_cast<std::uint32_t>(whole);
    return n - n % 2;
}

Size fit(double w, double h, double longest) {
    const double scale = std::min(longest / std::max(w, h), 1.0);
    return Size{even(w * scale), even(h * scale)};
}

} // namespace

Size recording_size(double content_width, double content_height,
                    const std::optional<Region>& region) {
    double w = content_width, h = content_height;
    if (region) {
        w *= region->width;
        h *= region->height;
    }
    return fit(w, h, 3840);
}

Size snapshot_size(double content_width, double content_height) {
    const Size full = recording_size(content_width, content_height, std::nullopt);
    return fit(full.width, full.height, 1600);
}

} // namespace screenmac
