// Replacing a file's whole content safely: the new content goes to a hidden sibling in the same
// folder, reaches the disk, and is then renamed over the file, so that a failure at any point
// leaves the old file whole and no partial file behind.
#pragma once

#include "fd.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace fw::plugins::fs {

struct SiblingWrite {
    bool create = true; // false: the file must already be there
    // Permission bits for a new file; an existing file keeps its own.
    std::optional<unsigned> mode{};
};

// `fill` writes the new content to the descriptor it is given and answers 0 or an error number.
// Answers 0 or the error number of the first failure.
int write_through_sibling(const std::filesystem::path& target, const SiblingWrite& how,
                          const std::function<int(int fd)>& fill);

} // namespace fw::plugins::fs
