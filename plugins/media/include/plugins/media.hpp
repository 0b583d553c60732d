// The "media" plugin: handing recordings to the system (the share picker, the phone's gallery, its
// MP4 export). This desktop has no share picker, gallery or MP4 export service, so those commands
// check their paths and answer that they aren't available; the phone-only commands do nothing.
#pragma once

#include "fw/plugin.hpp"
#include "fw/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fw/ipc.hpp"

namespace fw {
class App;
}

namespace plugins::media {

// The plugin's managed state: the application it belongs to.
struct Media {
    fw::App& app;
};

// Where a share picker points: a rectangle in the calling page, in points from its top left.
struct ShareAnchor {
    double x = 0, y = 0, width = 0, height = 0;
};
// An anchor given as an object {x, y, width, height} or an array of those four numbers; nothing
// for anything else.
std::optional<ShareAnchor> anchor_from_json(const fw::json& value);

struct ShareResponse {
    bool completed = false;
};
struct ExportResponse {
    std::string output_path;
};
struct GalleryResponse {
    std::optional<std::string> location;
};
fw::json to_json(const ShareResponse& response);
fw::json to_json(const ExportResponse& response);
fw::json to_json(const GalleryResponse& response);

// The plugin's failures, each shown to the page as one sentence.
struct Io {
    std::string text;
};
struct Unsupported {};
struct Share {
    std::string message;
};
struct InvalidPath {
    std::string path;
};
struct NotFound {
    std::string path;
};
using Error = std::variant<Io, fw::Error, Unsupported, Share, InvalidPath, NotFound>;

std::string error_text(const Error& error);

// "library/..." with only plain names after it.
bool is_library_path(std::string_view path);
// A path on disk, or why there is none.
using PathOr = std::variant<std::filesystem::path, Error>;
// The library path joined onto the app data folder, or InvalidPath.
PathOr resolve(const std::filesystem::path& data, std::string_view path);
// As `resolve`, and a regular file must be there, else NotFound.
PathOr existing_file(const std::filesystem::path& data, std::string_view path);

// The MIME type of a file by its lower-cased extension.
std::string mime_type(const std::filesystem::path& path);

fw::Plugin init();

} // namespace plugins::media
