#include "opened_files.hpp"

#include "fw/app.hpp"
#include "fw/path_scope.hpp"

#include <algorithm>
#include <array>
#include <glib.h>
#include <memory>

namespace velmora {
namespace {

constexpr std::array<std::string_view, 23> media_extensions = {
    "mp4", "mov", "m4v", "mkv",  "mp3",  "m4a",  "wav",  "aac",  "ogg",  "oga",  "png", "jpg",
    "gif", "tif", "bmp", "webm", "opus", "jpeg", "webp", "avif", "tiff", "heic", "heif"};

} // namespace

bool has_media_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (ext.size() < 2)
        return false;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(media_extensions.begin(), media_extensions.end(), ext) !=
           media_extensions.end();
}

std::vector<std::string> opened_files_from_args(const std::vector<std::string>& args,
                                                const std::filesystem::path& cwd) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::filesystem::path path;
        if (args[i].starts_with("file://")) {
            std::unique_ptr<char, decltype(&g_free)> name(
                g_filename_from_uri(args[i].c_str(), nullptr, nullptr), g_free);
            if (!name)
                continue;
            path = name.get();
        } else {
            path = args[i];
        }
        if (path.is_relative())
            path = cwd / path;
        std::error_code ec;
        if (!has_media_extension(path) || !std::filesystem::is_regular_file(path, ec))
            continue;
        out.push_back(path.lexically_normal().string());
    }
    return out;
}

std::vector<std::string> allow(fw::App& app, const std::vector<std::string>& paths) {
    std::vector<std::string> added;
    auto scope = app.state<fw::PathScope>();
    if (!scope)
        return added;
    for (const auto& path : paths) {
        scope->allow_file(path);
        if (scope->check(path))
            added.push_back(path);
    }
    return added;
}

void open_files(fw::App& app, std::vector<std::string> paths) {
    if (paths.empty())
        return;
    (void)allow(app, paths);
    if (auto queue = app.state<OpenedFiles>()) {
        std::lock_guard lock(queue->mutex);
        for (auto& p : paths)
            queue->paths.push_back(std::move(p));
    }
    app.emit("opened-files", nullptr);
    auto& b = app.backend();
    if (b.has_window("main")) {
        (void)b.unminimize("main");
        (void)b.show("main");
        (void)b.set_focus("main");
    }
}

std::vector<std::string> opened_files_take(fw::App& app) {
    std::vector<std::string> taken;
    if (auto queue = app.state<OpenedFiles>()) {
        std::lock_guard lock(queue->mutex);
        taken.swap(queue->paths);
    }
    return taken;
}

fw::Plugin opened_files_plugin() {
    fw::Plugin p{.name = "opened-files"};
    p.setup = [](fw::App& app) -> fw::Result<void> {
        app.state().manage(std::make_shared<OpenedFiles>());
        return {};
    };
    return p;
}

} // namespace velmora
