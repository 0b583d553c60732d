// Files the system asks the program to open (a second start's arguments, for now), queued for
// the library to take.
#pragma once

#include "fw/plugin.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

struct OpenedFiles {
    std::mutex mutex;
    std::vector<std::string> paths;
};

// The media files among a start's arguments: the program path is dropped, file:// URLs become
// paths, relative paths are taken from `cwd`, and only existing regular files with a media
// extension are kept.
std::vector<std::string> opened_files_from_args(const std::vector<std::string>& args,
                                                const std::filesystem::path& cwd);
bool has_media_extension(const std::filesystem::path& path);

// Adds each path as a single file to the file commands' run-time scope and answers the paths
// that were added.
std::vector<std::string> allow(fw::App& app, const std::vector<std::string>& paths);

// Admits the paths to the file scope, queues them, tells every window ("opened-files") and raises
// `main`. Main thread.
void open_files(fw::App& app, std::vector<std::string> paths);

// Empties the queue and answers its paths in the order they came.
std::vector<std::string> opened_files_take(fw::App& app);

fw::Plugin opened_files_plugin();

} // namespace velmora
