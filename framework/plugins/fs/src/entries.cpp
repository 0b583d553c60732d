// Commands about entries of the file system: whether they exist, their status, folder listings,
// and making, removing, renaming and copying them.
#include "commands.hpp"
#include "common.hpp"
#include "fd.hpp"
#include "sibling_write.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::plugins::fs {

namespace {

json ms_since_epoch(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

Reply exists(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    return Body(json(open_no_follow(path->target, O_PATH).valid()));
}

// Follows a symlink for everything but `isSymlink`, which tells whether the path names one.
Reply stat(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    Fd fd = open_no_follow(path->target, O_PATH);
    struct statx st {};
    if (!fd.valid() || ::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT,
                               STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return failure("get information about", path->shown, errno);
    bool link = false;
    if (path->location != path->target) {
        auto [folder, name] = open_parent_no_follow(path->location);
        struct stat own {};
        link = folder.valid() &&
               ::fstatat(folder.get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(own.st_mode);
    }
    return Body(json{
        {"isFile", S_ISREG(st.stx_mode)},
        {"isDirectory", S_ISDIR(st.stx_mode)},
        {"isSymlink", link},
        {"size", static_cast<std::uint64_t>(st.stx_size)},
        {"mtime", ms_since_epoch(st.stx_mtime)},
        {"atime", ms_since_epoch(st.stx_atime)},
        {"birthtime", (st.stx_mask & STATX_BTIME) ? ms_since_epoch(st.stx_btime) : json(nullptr)},
        {"readonly", (st.stx_mode & 0222) == 0},
    });
}

// Entries are described as they are, a symlink not followed. A name that isn't UTF-8 can't be
// handed to a page (nor used by one), so it is left out.
Reply read_dir(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    Fd fd = open_no_follow(path->target, O_RDONLY | O_DIRECTORY);
    if (!fd.valid())
        return failure("read the folder", path->shown, errno);
    const int folder = fd.get();
    DirPtr dir(::fdopendir(fd.release()));
    if (!dir)
        return failure("read the folder", path->shown, errno);
    struct Found {
        std::string name;
        unsigned char type;
    };
    std::vector<Found> found;
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || !valid_utf8(name))
            continue;
        unsigned char type = e->d_type;
        // The listing names each entry's type, so no stat is needed unless the file system
        // doesn't say.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_UNKNOWN;
        }
        found.push_back({std::move(name), type});
        errno = 0;
    }
    if (errno != 0)
        return failure("read the folder", path->shown, errno);
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.name < b.name; });
    json out = json::array();
    for (auto& [name, type] : found)
        out.push_back({{"name", std::move(name)},
                       {"isDirectory", type == DT_DIR},
                       {"isFile", type == DT_REG},
                       {"isSymlink", type == DT_LNK}});
    return Body(std::move(out));
}

// The `recursive` flag of the call's options, false when not given.
Result<bool> recursive_option(const Request& req) {
    auto options = options_arg(req);
    if (!options)
        return options.error();
    return option(req, *options, "recursive", false);
}

// Makes each missing folder of `path` in turn, one name at a time and without following a
// symlink, so no folder is made outside where the path was checked.
int make_folders(const stdfs::path& path) {
    Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return errno;
    for (const auto& part : path.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
        Fd next(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return errno == ENOTDIR ? EEXIST : errno;
        folder = std::move(next);
    }
    return 0;
}

Reply mkdir(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    auto recursive = recursive_option(req);
    if (!recursive)
        return recursive.error();
    if (!*recursive) {
        auto [folder, name] = open_parent_no_follow(path->target);
        if (!folder.valid() || ::mkdirat(folder.get(), name.c_str(), 0777) != 0)
            return failure("create the folder", path->shown, errno);
        return null_reply();
    }
    if (int err = make_folders(path->target); err != 0)
        return failure("create the folder", path->shown, err);
    return null_reply();
}

// Removes everything inside the open folder `dir`, never following a symlink: a link is removed,
// not what it leads to.
int remove_inside(int dir) {
    Fd copy(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!copy.valid())
        return errno;
    DirPtr listing(::fdopendir(copy.release()));
    if (!listing)
        return errno;
    std::vector<std::pair<std::string, bool>> entries;
    errno = 0;
    while (const dirent* e = ::readdir(listing.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        entries.emplace_back(std::move(name), is_dir);
        errno = 0;
    }
    if (errno != 0)
        return errno;
    for (const auto& [name, is_dir] : entries) {
        if (is_dir) {
            Fd child(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid())
                return errno;
            if (int err = remove_inside(child.get()); err != 0)
                return err;
        }
        if (::unlinkat(dir, name.c_str(), is_dir ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
            return errno;
    }
    return 0;
}

// Removes the entry itself: a symlink goes, not what it leads to. A missing path is an error.
Reply remove(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    auto recursive = recursive_option(req);
    if (!recursive)
        return recursive.error();
    auto [folder, name] = open_parent_no_follow(path->location);
    struct stat st {};
    if (!folder.valid() || ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failure("remove", path->shown, errno);
    if (*recursive && S_ISDIR(st.st_mode)) {
        Fd inside(
            ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inside.valid())
            return failure("remove", path->shown, errno);
        if (int err = remove_inside(inside.get()); err != 0)
            return failure("remove", path->shown, err);
    }
    if (::unlinkat(folder.get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        return failure("remove", path->shown, errno);
    return null_reply();
}

// Moves in one step; the new path's folder must exist, and a file there is replaced.
Reply rename(App& app, const Request& req) {
    auto from = path_arg(app, req, "oldPath");
    if (!from)
        return from.error();
    auto to = path_arg(app, req, "newPath");
    if (!to)
        return to.error();
    auto old_place = open_parent_no_follow(from->location);
    auto new_place = open_parent_no_follow(to->location);
    if (!old_place.folder.valid() || !new_place.folder.valid() ||
        ::renameat(old_place.folder.get(), old_place.name.c_str(), new_place.folder.get(),
                   new_place.name.c_str()) != 0) {
        const int err = errno;
        return fail("Couldn't rename " + from->shown + " to " + to->shown + ": " + errno_text(err));
    }
    return null_reply();
}

// The file a copy reads: opened without following a last link, and refused (EISDIR) when it is
// a folder. Answers 0 or the errno.
int open_copy_source(const stdfs::path& path, Fd& source, struct stat& st) {
    source = open_no_follow(path, O_RDONLY);
    if (!source.valid())
        return errno;
    if (::fstat(source.get(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? EISDIR : 0;
}

int copy_contents(int from, int to) {
    Bytes buffer;
    for (;;) {
        buffer.clear();
        if (int err = read_up_to(from, 1 << 20, buffer); err != 0)
            return err;
        if (buffer.empty())
            return 0;
        if (int err = write_all(to, buffer); err != 0)
            return err;
    }
}

Reply copy_file(App& app, const Request& req) {
    auto from = path_arg(app, req, "fromPath");
    if (!from)
        return from.error();
    auto to = path_arg(app, req, "toPath");
    if (!to)
        return to.error();
    auto failed = [&](int err) {
        return fail("Couldn't copy " + from->shown + " to " + to->shown + ": " + errno_text(err));
    };
    Fd source;
    struct stat st {};
    if (int err = open_copy_source(from->target, source, st); err != 0)
        return failed(err);
    SiblingWrite how{.create = true, .mode = static_cast<unsigned>(st.st_mode & 0777)};
    if (int err = write_through_sibling(to->target, how,
                                        [&](int fd) { return copy_contents(source.get(), fd); });
        err != 0)
        return failed(err);
    return null_reply();
}

// Appends bytes [from, to) of `source` to `target`, in the kernel where it can.
int append_range(int source, int target, std::uint64_t from, std::uint64_t to,
                 std::uint64_t& copied) {
    if (::lseek(target, 0, SEEK_END) < 0)
        return errno;
    auto in = static_cast<off_t>(from);
    bool kernel = true;
    Bytes buffer;
    while (static_cast<std::uint64_t>(in) < to) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(to - static_cast<std::uint64_t>(in), 1u << 24));
        if (kernel) {
            ssize_t n = ::copy_file_range(source, &in, target, nullptr, want, 0);
            if (n > 0) {
                copied += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0)
                return 0; // the file ended first
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return errno;
            kernel = false; // file systems that can't: read and write
        }
        if (::lseek(source, in, SEEK_SET) < 0)
            return errno;
        buffer.clear();
        if (int err = read_up_to(source, std::min<std::size_t>(want, 1u << 20), buffer); err != 0)
            return err;
        if (buffer.empty())
            return 0;
        if (int err = write_all(target, buffer); err != 0)
            return err;
        in += static_cast<off_t>(buffer.size());
        copied += buffer.size();
    }
    return 0;
}

// Bytes [from, to) of one file appended to another (created when missing); answers how many
// were copied, fewer when the source ends first. Large copies go slice by slice without the
// bytes ever passing through the page.
Reply copy_range(App& app, const Request& req) {
    auto from_path = path_arg(app, req, "fromPath");
    if (!from_path)
        return from_path.error();
    auto to_path = path_arg(app, req, "toPath");
    if (!to_path)
        return to_path.error();
    auto from = arg<std::uint64_t>(req, "from");
    if (!from)
        return from.error();
    auto to = arg<std::uint64_t>(req, "to");
    if (!to)
        return to.error();
    auto failed = [&](int err) {
        return fail("Couldn't copy " + from_path->shown + " to " + to_path->shown + ": " +
                    errno_text(err));
    };
    Fd source;
    struct stat st {};
    if (int err = open_copy_source(from_path->target, source, st); err != 0)
        return failed(err);
    Fd target = open_no_follow(to_path->target, O_WRONLY | O_CREAT, 0666);
    if (!target.valid())
        return failed(errno);
    std::uint64_t copied = 0;
    if (*to > *from)
        if (int err = append_range(source.get(), target.get(), *from, *to, copied); err != 0)
            return failed(err);
    return Body(json(copied));
}

} // namespace

Commands entry_commands() {
    Commands c;
    c["exists"] = Command::sync(RunOn::blocking, exists);
    c["stat"] = Command::sync(RunOn::blocking, stat);
    c["read_dir"] = Command::sync(RunOn::blocking, read_dir);
    c["mkdir"] = Command::sync(RunOn::blocking, mkdir);
    c["remove"] = Command::sync(RunOn::blocking, remove);
    c["rename"] = Command::sync(RunOn::blocking, rename);
    c["copy_file"] = Command::sync(RunOn::blocking, copy_file);
    c["copy_range"] = Command::sync(RunOn::blocking, copy_range);
    return c;
}

} // namespace fw::plugins::fs
