// Commands about entries of the file system: whether they exist, their status, folder listings,
// and making, removing, renaming and copying them.
#include "commands.hpp"
#include "common.hpp"
#include "fd.hpp"
#include "sibling_write.hpp"

#include <algorithm>
#include <cerrno>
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
    std::error_code ec;
    return Body(json(stdfs::exists(path->target, ec)));
}

// Follows a symlink for everything but `isSymlink`, which tells whether the path names one.
Reply stat(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    struct statx st {};
    if (::statx(AT_FDCWD, path->target.c_str(), AT_STATX_SYNC_AS_STAT,
                STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return failure("get information about", path->shown, errno);
    std::error_code ec;
    const bool link = stdfs::is_symlink(stdfs::symlink_status(path->location, ec));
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
    std::error_code ec;
    stdfs::directory_iterator it(path->target, ec);
    if (ec)
        return failure("read the folder", path->shown, ec.value());
    std::vector<std::pair<std::string, stdfs::file_type>> found;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!valid_utf8(name))
            continue;
        std::error_code type_ec;
        found.emplace_back(std::move(name), it->symlink_status(type_ec).type());
    }
    if (ec)
        return failure("read the folder", path->shown, ec.value());
    std::sort(found.begin(), found.end());
    json out = json::array();
    for (const auto& [name, type] : found)
        out.push_back({{"name", name},
                       {"isDirectory", type == stdfs::file_type::directory},
                       {"isFile", type == stdfs::file_type::regular},
                       {"isSymlink", type == stdfs::file_type::symlink}});
    return Body(std::move(out));
}

// The `recursive` flag of the call's options, false when not given.
Result<bool> recursive_option(const Request& req) {
    auto options = options_arg(req);
    if (!options)
        return options.error();
    return option(req, *options, "recursive", false);
}

Reply mkdir(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    auto recursive = recursive_option(req);
    if (!recursive)
        return recursive.error();
    if (!*recursive) {
        if (::mkdir(path->target.c_str(), 0777) != 0)
            return failure("create the folder", path->shown, errno);
        return null_reply();
    }
    std::error_code ec;
    stdfs::create_directories(path->target, ec);
    if (ec)
        return failure("create the folder", path->shown, ec.value());
    if (!stdfs::is_directory(path->target, ec))
        return failure("create the folder", path->shown, EEXIST);
    return null_reply();
}

// Removes the entry itself: a symlink goes, not what it leads to. A missing path is an error.
Reply remove(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    auto recursive = recursive_option(req);
    if (!recursive)
        return recursive.error();
    struct stat st {};
    if (::lstat(path->location.c_str(), &st) != 0)
        return failure("remove", path->shown, errno);
    if (*recursive && S_ISDIR(st.st_mode)) {
        std::error_code ec;
        stdfs::remove_all(path->location, ec);
        if (ec)
            return failure("remove", path->shown, ec.value());
        return null_reply();
    }
    int r =
        S_ISDIR(st.st_mode) ? ::rmdir(path->location.c_str()) : ::unlink(path->location.c_str());
    if (r != 0)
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
    if (::rename(from->location.c_str(), to->location.c_str()) != 0) {
        const int err = errno;
        return fail("Couldn't rename " + from->shown + " to " + to->shown + ": " + errno_text(err));
    }
    return null_reply();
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
    Fd source(::open(from->target.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid())
        return failed(errno);
    struct stat st {};
    if (::fstat(source.get(), &st) != 0)
        return failed(errno);
    if (S_ISDIR(st.st_mode))
        return failed(EISDIR);
    SiblingWrite how{.create = true, .mode = static_cast<unsigned>(st.st_mode & 0777)};
    if (int err = write_through_sibling(to->target, how,
                                        [&](int fd) { return copy_contents(source.get(), fd); });
        err != 0)
        return failed(err);
    return null_reply();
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
    return c;
}

} // namespace fw::plugins::fs
