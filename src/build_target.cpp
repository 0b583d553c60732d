/*
 * Hands the build target to the pages as a plugin whose one script sets a window global.
 */
#include "build_target.hpp"

#include <string>

namespace velmora {

fw::Plugin build_target_plugin() {
    fw::Plugin p{.name = "build-target"};
    p.page_scripts.push_back(std::string("window.__VELMORA_TARGET__ = \"") + build_target + "\";");
    return p;
}

} // namespace velmora
