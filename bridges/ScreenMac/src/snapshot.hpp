// A still of the picked picture as a JPEG data address.
#pragma once

#include "sizes.hpp"
#include "x11.hpp"

#include <optional>
#include <string>

namespace screenmac {

// "data:image/jpeg;base64,..." of the image brought to `size`; nothing when encoding fails.
std::optional<std::string> jpeg_data_url(const x11::Image& image, Size size);

} // namespace screenmac
