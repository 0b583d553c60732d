#pragma once

#include "fw/assets/asset_table.hpp"

#include <optional>
#include <string>

namespace fw::assets {

// The entry's original bytes; empty when the stream is corrupt or not of the recorded size.
std::optional<std::string> decompress(const AssetView& asset);

} // namespace fw::assets
