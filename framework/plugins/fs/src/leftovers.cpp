/*
 * Deletes stale temporary files under a folder and counts them. remove_leftovers opens the top
 * folder and turns the cutoff into seconds; sweep then lists one folder at a time, removes old
 * regular files whose names match either pattern, and calls itself on the subfolders. What can't
 * be opened, examined or removed is passed over without an error, so the count covers only files
 * really gone.
 */
#include "fd.hpp"
#include "fw/plugins/fs.hpp"

#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::plugins::fs {
namespace {

// ".NAME.abcd1234.tmp": a whole-file write's sibling (see sibling_write.cpp).
bool write_sibling(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t tag = 8;
    // The shortest match is 15 characters, as in ".a.abcd1234.tmp": a dot, a one-letter name, a
    // dot, eight tag characters and the suffix. This also keeps the index below from running under
    // zero.
    if (name.size() < 1 + 1 + 1 + tag + suffix.size() || name.front() != '.' ||
        !name.ends_with(suffix))
        return false;
    const std::string_view rest = name.substr(0, name.size() - suffix.size());
    if (rest[rest.size() - tag - 1] != '.')
        return false;
    for (const char c : rest.substr(rest.size() - tag))
        if (!std::islower(static_cast<unsigned char>(c)) &&
            !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// ".NAME.part": a file a page saves in slices before renaming it into place.
bool slice_sibling(std::string_view name) {
    constexpr std::string_view suffix = ".part";
    return name.size() > 1 + suffix.size() && name.front() == '.' && name.ends_with(suffix);
}

std::size_t sweep(int dir, std::int64_t before_s, int depth) {
    std::size_t removed = 0;
    // Closing a listing closes its descriptor, so it gets one of its own. `dir` belongs to the
    // caller and is still needed for the calls relative to it.
    int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return 0;
    DirPtr listing(::fdopendir(copy));
    // fdopendir takes over the descriptor only when it succeeds, so on failure it is closed by
    // hand.
    if (!listing) {
        ::close(copy);
        return 0;
    }
    std::vector<std::string> folders;
    while (const dirent* e = ::readdir(listing.get())) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Links are not followed, so a symlink counts as neither folder nor regular file and is
        // left alone.
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            folders.emplace_back(name);
            continue;
        }
        // Compared in whole seconds: a file changed in the same second as the cutoff stays. The
        // unlink comes last, so it runs only for a match and is counted only if it worked.
        if (S_ISREG(st.st_mode) && st.st_mtim.tv_sec < before_s &&
            (write_sibling(name) || slice_sibling(name)) && ::unlinkat(dir, e->d_name, 0) == 0)
            ++removed;
    }
    // Files at depth 64 are still swept, but its subfolders aren't. Each level keeps descriptors
    // open while its children run, so this bounds those as well as the recursion.
    if (depth >= 64)
        return removed;
    for (const auto& f : folders) {
        // If the folder was swapped for a symlink since it was listed, O_NOFOLLOW makes this fail
        // and the sweep stays inside the tree.
        int child = ::openat(dir, f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        removed += sweep(child, before_s, depth + 1);
        ::close(child);
    }
    return removed;
}

} // namespace

std::size_t remove_leftovers(const std::filesystem::path& folder,
                             std::chrono::system_clock::time_point before) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return 0;
    const auto before_s =
        std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    const std::size_t removed = sweep(dir, before_s, 0);
    ::close(dir);
    return removed;
}

} // namespace fw::plugins::fs
