#pragma once

#include "fw/assets/asset_table.hpp"

#include <optional>
#include <string_view>

namespace fw::assets {

// The file that answers a request path (already percent-decoded, without query or fragment):
// the path itself, then path + ".html", then path + "/index.html", and otherwise "/index.html",
// so every client-side route gets the app page. One trailing "/" is ignored and an empty path
// means "/index.html". Empty only when the table has no "/index.html".
std::optional<AssetView> resolve(const AssetTable& table, std::string_view request_path);

} // namespace fw::assets
