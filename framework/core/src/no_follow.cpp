/*
 * Opens files by absolute path while refusing symbolic links in every folder on the way, not just
 * in the last name. openat2 does this in one call; a kernel without it gets the walk by hand.
 * Failures come back as an invalid UniqueFd with the reason in errno.
 */
#include "fw/no_follow.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <vector>
#include <unistd.h>

namespace fw {
namespace {

// Where the kernel lacks openat2: one name at a time, each opened with O_NOFOLLOW.
UniqueFd walk_no_follow(const std::filesystem::path& path, int flags, mode_t mode) {
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return folder;
    // Drops "." and the empty part left by a trailing slash, so "/a/./b/" becomes a, b.
    std::vector<std::string> names;
    for (const auto& part : path.relative_path())
        if (!part.empty() && part != ".")
            names.push_back(part.string());
    if (names.empty())
        return UniqueFd(::open("/", flags | O_CLOEXEC, mode));
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (names[i] == "..") {
            errno = EXDEV;
            return UniqueFd();
        }
        // O_PATH with O_NOFOLLOW alone would open a link itself; O_DIRECTORY makes that fail.
        UniqueFd next(
            ::openat(folder.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return next;
        folder = std::move(next);
    }
    return UniqueFd(
        ::openat(folder.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

} // namespace

UniqueFd open_no_follow(const std::filesystem::path& path, int flags, mode_t mode) {
    if (!path.is_absolute()) {
        errno = EINVAL;
        return UniqueFd();
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0)
        return UniqueFd(static_cast<int>(fd));
    // Only a missing system call leads to the walk. Other errors, such as ELOOP for a link, are
    // the answer and must not be retried.
    if (errno != ENOSYS)
        return UniqueFd();
    return walk_no_follow(path, flags, mode);
}

ParentAndName open_parent_no_follow(const std::filesystem::path& path) {
    ParentAndName out;
    out.name = path.filename().string();
    // The name must be a real entry in the folder: "/a/b.txt" splits into /a and b.txt, while
    // "/a/" has no name and is refused.
    if (out.name.empty() || out.name == "." || out.name == "..") {
        errno = EINVAL;
        return out;
    }
    out.folder = open_no_follow(path.parent_path(), O_PATH | O_DIRECTORY);
    return out;
}

} // namespace fw
