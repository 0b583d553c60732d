// Opening a checked path so that what is opened is what was checked. A path is checked in its
// canonical form (no symlink left in it); between the check and the open, a folder on the way
// could be swapped for a symlink leading elsewhere. These calls follow no symlink in any name of
// the path, so such a swap makes the open fail instead of escaping.
#pragma once

#include "fw/unique_fd.hpp"

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace fw {

// Opens the absolute `path` with `flags` (O_CLOEXEC is added), following no symlink anywhere in
// it; an invalid descriptor with errno set on failure (ELOOP where a symlink stands).
UniqueFd open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0);

// The folder holding `path`, opened without following symlinks, and the last name of `path`:
// for the *at calls (unlinkat, renameat, mkdirat, fstatat) that act on the entry itself.
struct ParentAndName {
    UniqueFd folder;
    std::string name;
};
ParentAndName open_parent_no_follow(const std::filesystem::path& path);

} // namespace fw
