/*
 * Brings files from outside into the app: it picks media files out of arguments and URLs, or moves
 * them from the shared folder to the hand-off folder, and adds them to the file scope. Opened
 * paths wait in the OpenedFiles queue until opened_files_take empties it and adds shared files not
 * yet taken. The queue has its own mutex; a separate lock covers moving and sweeping. Set-up has
 * to create the queue before anything is added to it.
 */
#include "opened_files.hpp"

#include "fw/app.hpp"
#include "fw/log.hpp"
#include "fw/own_process.hpp"
#include "fw/path_scope.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <glib.h>
#include <memory>
#include <stdio.h>
#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 23> media_extensions = {
    "mp4", "mov", "m4v", "mkv",  "mp3",  "m4a",  "wav",  "aac",  "ogg",  "oga",  "png", "jpg",
    "gif", "tif", "bmp", "webm", "opus", "jpeg", "webp", "avif", "tiff", "heic", "heif"};

// The application group velmora-share writes into; the same name on both sides.
constexpr std::string_view group_id = "QD4XW9TZ2M.com.nordquill.velmora";

// Null when GLib can't turn the URL into a path; callers skip such a URL. GLib allocates the name,
// so g_free releases it.
std::unique_ptr<char, decltype(&g_free)> path_of_file_url(const std::string& url) {
    return {g_filename_from_uri(url.c_str(), nullptr, nullptr), g_free};
}

// The path as UTF-8, invalid sequences replaced.
std::string utf8(const fs::path& path) {
    std::unique_ptr<char, decltype(&g_free)> valid(
        g_utf8_make_valid(path.c_str(), static_cast<gssize>(path.native().size())), g_free);
    return valid.get();
}

// "clip.mov", "clip 2.mov", "clip 3.mov", …; a name without an extension gets no full stop.
fs::path numbered(const fs::path& folder, const fs::path& name, int n) {
    if (n < 2)
        return folder / name;
    // Only the last extension is split off: "a.tar.gz" becomes "a.tar 2.gz".
    const std::string stem = name.stem().string(), ext = name.extension().string();
    return folder / (stem + " " + std::to_string(n) + ext);
}

// Moves `from` to `to` without ever replacing `to`; answers errno (0 on success).
int move_without_replacing(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the test and the move one step, so a file that appears at `to` in
    // between isn't lost. take_shared tells EEXIST (name taken) from EXDEV (another file system).
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0
               ? 0
               : errno;
}

// Across file systems: a copy under a hidden name in the target folder (which a sweep leaves
// alone), renamed into place without replacing, then the original goes.
int copy_across(const fs::path& from, const fs::path& to) {
    const fs::path hidden = to.parent_path() / ("." + to.filename().string() + ".taking");
    std::error_code ec;
    fs::copy_file(from, hidden, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(hidden, ec);
        return EIO;
    }
    // If `to` is taken, EEXIST goes back, and take_shared copies again under the next number.
    if (int err = move_without_replacing(hidden, to); err != 0) {
        fs::remove(hidden, ec);
        return err;
    }
    // Last, so that a failure before this point leaves the original in place.
    fs::remove(from, ec);
    return 0;
}

// Held by take_shared and sweep_handoff, so a sweep doesn't run in the middle of a take. It isn't
// recursive: neither may call the other.
std::mutex& take_lock() {
    static std::mutex lock;
    return lock;
}

// The scope comes before the queue, so a path found in the queue has already been admitted.
std::vector<std::string> queue_admitted(fw::App& app, const std::vector<std::string>& paths) {
    auto admitted = allow(app, paths);
    if (auto queue = app.state<OpenedFiles>()) {
        std::lock_guard lock(queue->mutex);
        queue->paths.insert(queue->paths.end(), admitted.begin(), admitted.end());
    }
    return admitted;
}

// Whether a start's arguments (after the program's path) hold the wake URL.
bool wakes_shared(const std::vector<std::string>& args) {
    // The URL counts with or without one closing slash; a longer path or a query doesn't match.
    const std::string slash = std::string(shared_wake_url) + "/";
    return std::any_of(args.begin() + std::min<std::size_t>(1, args.size()), args.end(),
                       [&](const std::string& a) { return a == shared_wake_url || a == slash; });
}

} // namespace

bool has_media_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    if (ext.size() < 2 || !g_utf8_validate(ext.c_str(), static_cast<gssize>(ext.size()), nullptr))
        return false;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(media_extensions.begin(), media_extensions.end(), ext) !=
           media_extensions.end();
}

bool is_media_file(const fs::path& path) {
    std::error_code ec;
    return has_media_extension(path) && fs::is_regular_file(path, ec);
}

std::vector<std::string> opened_files_from_args(const std::vector<std::string>& args,
                                                const fs::path& cwd) {
    std::vector<std::string> out;
    // Index 0 is the program's path. Options need no case of their own: "--automation" has no
    // media extension and drops out.
    for (std::size_t i = 1; i < args.size(); ++i) {
        fs::path path;
        if (args[i].starts_with("file://")) {
            auto name = path_of_file_url(args[i]);
            if (!name)
                continue;
            path = name.get();
        } else {
            path = args[i];
        }
        if (path.is_relative())
            path = cwd / path;
        if (is_media_file(path))
            out.push_back(utf8(path.lexically_normal()));
    }
    return out;
}

std::vector<std::string> from_urls(const std::vector<std::string>& urls) {
    std::vector<std::string> out;
    for (const auto& url : urls) {
        if (!url.starts_with("file:"))
            continue;
        auto name = path_of_file_url(url);
        if (name && is_media_file(name.get()))
            out.push_back(utf8(fs::path(name.get()).lexically_normal()));
    }
    return out;
}

SharedFolders shared_folders(fw::App& app) {
    // The app's data folder is "$XDG_DATA_HOME/<identifier>"; the group's sits beside it.
    return {app.paths().data.parent_path() / group_id / "Shared", app.paths().cache / "shared"};
}

std::vector<std::string> take_shared(const SharedFolders& folders) {
    std::lock_guard guard(take_lock());
    std::vector<std::string> moved;
    std::error_code ec;
    if (!fs::is_directory(folders.group, ec))
        return moved;
    fs::create_directories(folders.handoff, ec);
    if (ec)
        return moved;
    fs::directory_iterator it(folders.group, ec);
    if (ec)
        return moved;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path source = it->path();
        const std::string name = source.filename().string();
        // With its own error code, an entry that can't be examined is skipped without ending the
        // walk. symlink_status doesn't follow links, so a link stays where it is.
        std::error_code kind_ec;
        // A name beginning with a dot is a copy still being written.
        if (name.starts_with(".") || !fs::is_regular_file(fs::symlink_status(source, kind_ec)))
            continue;
        // With "clip.mov" already handed off, n = 1 ends in EEXIST and n = 2 tries "clip 2.mov".
        // Another error gives up on this file and goes on to the next.
        for (int n = 1; n < 10000; ++n) {
            const fs::path target = numbered(folders.handoff, source.filename(), n);
            int err = move_without_replacing(source, target);
            if (err == EXDEV)
                err = copy_across(source, target);
            if (err == EEXIST)
                continue;
            if (err == 0)
                moved.push_back(utf8(target));
            break;
        }
    }
    // Files of other kinds have been moved as well but aren't answered; they stay in the hand-off
    // folder until a sweep finds them old enough.
    std::vector<std::string> media;
    std::copy_if(moved.begin(), moved.end(), std::back_inserter(media),
                 [](const std::string& p) { return is_media_file(p); });
    return media;
}

// Age counts from the last change, which a rename keeps, and not from the take. A missing folder
// ends the loop at once.
void sweep_handoff(const fs::path& handoff, std::chrono::system_clock::duration max_age) {
    std::lock_guard guard(take_lock());
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(handoff, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code item_ec;
        if (!it->is_regular_file(item_ec))
            continue;
        auto changed = it->last_write_time(item_ec);
        if (!item_ec && now - changed > max_age)
            fs::remove(it->path(), item_ec);
    }
}

std::vector<std::string> allow(fw::App& app, const std::vector<std::string>& paths) {
    std::vector<std::string> added;
    auto scope = app.state<fw::PathScope>();
    if (!scope)
        return added;
    for (const auto& path : paths) {
        scope->allow_file(path);
        // A path the scope still refuses after allow_file isn't answered, and so never gets into
        // the queue.
        if (scope->check(path))
            added.push_back(path);
    }
    return added;
}

void open_files(fw::App& app, std::vector<std::string> paths) {
    if (paths.empty())
        return;
    (void)queue_admitted(app, paths);
    // The event carries no paths. They are queued first, so a page that answers at once finds
    // them.
    app.emit("opened-files", nullptr);
    auto& b = app.backend();
    if (b.has_window("main")) {
        (void)b.unminimize("main");
        (void)b.show("main");
        (void)b.set_focus("main");
    }
}

void open_arguments(fw::App& app, const std::vector<std::string>& args, const fs::path& cwd) {
    open_files(app, opened_files_from_args(args, cwd));
    // If nothing was shared, open_files returns early and this step doesn't raise the window.
    if (wakes_shared(args))
        open_files(app, take_shared(shared_folders(app)));
}

std::vector<std::string> opened_files_take(fw::App& app) {
    std::vector<std::string> taken;
    // The swap gives each queued path to one caller. The lock is released before the slower file
    // moves.
    if (auto queue = app.state<OpenedFiles>()) {
        std::lock_guard lock(queue->mutex);
        taken.swap(queue->paths);
    }
    // Queued paths were admitted when they were queued; these still need it. This runs on each
    // take, with or without the wake URL.
    auto shared = allow(app, take_shared(shared_folders(app)));
    taken.insert(taken.end(), shared.begin(), shared.end());
    return taken;
}

fw::Plugin opened_files_plugin() {
    fw::Plugin p{.name = "opened-files"};
    p.setup = [](fw::App& app) -> fw::Result<void> {
        // Has to come before queue_admitted: without it the paths would be admitted but kept
        // nowhere.
        app.state().manage(std::make_shared<OpenedFiles>());
        // Hand-off files are removed once imported; these were never imported. Before any take,
        // so a file taken now is never swept with its old time.
        sweep_handoff(shared_folders(app).handoff, std::chrono::days(7));
        // The first start's arguments are opened like a later start's. Its window shows by
        // itself; the page takes the queue when it mounts.
        std::error_code ec;
        const auto args = fw::own_arguments();
        (void)queue_admitted(app, opened_files_from_args(args, fs::current_path(ec)));
        if (wakes_shared(args))
            (void)queue_admitted(app, take_shared(shared_folders(app)));
        return {};
    };
    return p;
}

} // namespace velmora
