// Hands URLs and files to the desktop. Runs on the main loop; `done` is called there once the
// desktop has taken the request (or refused it).
#pragma once

#include "fw/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw::plugins::opener {

using Done = std::function<void(Result<void>)>;

// Opens a URI with its default handler, or with the registered application named `with`.
// `log_as` is what the test log records for it.
void launch(const std::string& uri, const std::optional<std::string>& with,
            const std::string& log_as, Done done);

// Shows the items in the file manager (org.freedesktop.FileManager1), or else opens the folder
// of the first item.
void reveal(const std::vector<std::string>& paths, Done done);

} // namespace fw::plugins::opener
