// What a page may ask of a file dialog.
#pragma once

#include "fw/ipc.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fw::plugins::dialog {

struct Filter {
    std::string name;
    std::vector<std::string> extensions; // without the dot; "*" for any file
};

struct ChooserOptions {
    std::string title;
    bool multiple = false;
    bool directory = false;
    bool recursive = false;
    std::vector<Filter> filters;
    std::optional<std::string> default_path;
};

// Reads the call's "options" (absent or null: the defaults).
Result<ChooserOptions> chooser_options(const Request& req);

// A shell pattern that matches the extension in any letter case: "mp4" -> "*.[mM][pP]4".
std::string extension_pattern(const std::string& extension);

} // namespace fw::plugins::dialog
