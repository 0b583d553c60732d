// The app's pages and files from the embedded table, each HTML answer with its page policy; and
// the asset scheme's rule of which library files it may serve.
#pragma once

#include "config/app_context.hpp"
#include "fw/gtk/run.hpp"

#include <filesystem>

namespace config {

fw::gtk::PageAnswer serve_app_page(const AppContext& ctx, const std::string& request_path);

// Files under the app data folder's "library", at any depth, where no folder on the way begins
// with a dot (a dot-named file itself is served).
bool asset_scope_allows(const std::filesystem::path& app_data, const std::filesystem::path& file);

} // namespace config
