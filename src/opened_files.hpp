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

// Queues the paths, tells every window ("opened-files") and raises `main`. Main thread.
void open_files(fw::App& app, std::vector<std::string> paths);

fw::Plugin opened_files_plugin();

} // namespace velmora
