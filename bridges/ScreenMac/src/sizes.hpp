// The pixel sizes of recordings and snapshots of a picked picture.
#pragma once

#include <cstdint>
#include <optional>

namespace screenmac {

struct Size {
    std::uint32_t width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// Fractions of the picked picture, each 0..1.
struct Region {
    double x = 0, y = 0, width = 1, height = 1;
};

// The size a recording of `content` (pixels), or of a region of it, gets: at most 3840 on the long
// side, both sides even and at least 2.
Size recording_size(double content_width, double content_height,
                    const std::optional<Region>& region);
// The size of a snapshot: the recording size brought to at most 1600 on the long side.
Size snapshot_size(double content_width, double content_height);

} // namespace screenmac
