// Windows show only the app's own pages: other addresses never open inside a window.
#pragma once

#include "fw/plugin.hpp"

#include <string_view>

namespace velmora {

// Whether a window may navigate to `url`. `development` admits the development server's pages.
bool stay_on_app_pages(std::string_view url, bool development = false);

fw::Plugin stay_on_app_pages_plugin();

} // namespace velmora
