// Files the system asks the program to open (a start's arguments, file URLs, and the files
// velmora-share leaves in the shared folder), queued for the library to take.
#pragma once

#include "fw/plugin.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

struct OpenedFiles {
    std::mutex mutex;
    std::vector<std::string> paths;
};

// The URL velmora-share opens once it has left files in the shared folder.
inline constexpr std::string_view shared_wake_url = "velmora://shared";

// The media files among a start's arguments: the program path is dropped, file:// URLs become
// paths, relative paths are taken from `cwd`, and only existing regular files with a media
// extension are kept.
std::vector<std::string> opened_files_from_args(const std::vector<std::string>& args,
                                                const std::filesystem::path& cwd);
// File URLs (scheme exactly "file") as paths, through the same media rule; others dropped.
std::vector<std::string> from_urls(const std::vector<std::string>& urls);
bool has_media_extension(const std::filesystem::path& path);
// An existing regular file (links followed) with a media extension.
bool is_media_file(const std::filesystem::path& path);

// Where velmora-share leaves its copies, and where velmora moves them before the import.
struct SharedFolders {
    std::filesystem::path group;   // $XDG_DATA_HOME/<group id>/Shared
    std::filesystem::path handoff; // the app cache's "shared"
};
SharedFolders shared_folders(fw::App& app);

// Moves every visible regular file of the group folder into the hand-off folder under a free
// name ("clip 2.mov" beside "clip.mov") and answers the moved media files. Never replaces a
// file; across file systems it copies under a hidden name first. Runs under one lock, so two
// takes at once move each file once.
std::vector<std::string> take_shared(const SharedFolders& folders);

// Removes the hand-off folder's files last changed more than `max_age` ago.
void sweep_handoff(const std::filesystem::path& handoff, std::chrono::system_clock::duration max_age);

// Adds each path as a single file to the file commands' run-time scope and answers the paths
// that were added.
std::vector<std::string> allow(fw::App& app, const std::vector<std::string>& paths);

// Admits the paths to the file scope, queues those admitted, tells every window
// ("opened-files") and raises `main`. Main thread.
void open_files(fw::App& app, std::vector<std::string> paths);

// A start's arguments (the first start's, or a later one's handed over): their media files are
// opened, and the first "velmora://shared" among them takes the shared files once.
void open_arguments(fw::App& app, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd);

// Empties the queue, then takes the shared files, and answers both in that order.
std::vector<std::string> opened_files_take(fw::App& app);

fw::Plugin opened_files_plugin();

} // namespace velmora
