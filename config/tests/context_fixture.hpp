// The program's compiled configuration, built once for all the tests of one binary.
#pragma once

#include "config/app_context.hpp"
#include "fw/assets/asset_table.hpp"

const fw::assets::AssetTable& velmora_asset_table();

inline const config::AppContext& ctx() {
    static const config::AppContext c = config::build_app_context(velmora_asset_table());
    return c;
}
