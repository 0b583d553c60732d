/*
 * Answers the page's requests to share, save or export a recording by checking the arguments and
 * then refusing, since the system offers none of these services. A request runs through
 * `file_arg`, which reads a string argument, turns it into a path under the data folder and
 * requires a regular file there. The first failure ends the command and becomes one sentence
 * through `error_text` and `refuse`. Export alone touches the disk, creating the output's folder
 * before it refuses.
 */
#include "plugins/media.hpp"

#include "fw/app.hpp"
#include "plugins/library_path.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>

namespace plugins::media {

namespace {

// Merges several lambdas into one callable, so `std::visit` picks the one matching the alternative
// held. `error_text` passes no catch-all, so a new alternative in `Error` needs its own lambda
// there.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};

fw::Reply refuse(const Error& error) {
    return fw::Reply(fw::Error::message(error_text(error)));
}

// A string argument, or the framework's sentence for a missing one.
std::variant<std::string, Error> text_arg(const fw::Request& request, const char* name) {
    // The key is tested before it is indexed because `args` is const: indexing can't insert a
    // missing key. A value of another type, such as a number, gets the same sentence as a missing
    // one.
    const auto& args = request.args();
    if (!args.is_object() || !args.contains(name) || !args[name].is_string())
        return Error{fw::Error::message(std::string("Missing argument: ") + name)};
    return args[name].get<std::string>();
}

const std::filesystem::path& data_folder(fw::App& app) {
    return app.paths().data;
}

// The checks every file command makes first: the argument, then a library file there.
std::variant<std::filesystem::path, Error> file_arg(fw::App& app, const fw::Request& request, const char* name) {
    auto path = text_arg(request, name);
    if (const auto* error = std::get_if<Error>(&path))
        return *error;
    // An InvalidPath or NotFound from here passes through unchanged, so the handlers have a single
    // error check for the argument and the file.
    return existing_file(data_folder(app), std::get<std::string>(path));
}

fw::Reply share(fw::App& app, const fw::Request& request) {
    auto file = file_arg(app, request, "path");
    if (const auto* error = std::get_if<Error>(&file))
        return refuse(*error);
    const auto& args = request.args();
    // A missing or null anchor is accepted; anything else has to parse. This comes after the file
    // check, so a request with both a bad path and a bad anchor reports the path.
    if (args.contains("anchor") && !args["anchor"].is_null() && !anchor_from_json(args["anchor"]))
        return refuse(Error{fw::Error::message("The share menu's anchor isn't a rectangle.")});
    // Linux has no system share picker: the pages send people to "Show in folder…" instead.
    return refuse(Unsupported{});
}

fw::Reply save_to_gallery(fw::App& app, const fw::Request& request) {
    auto file = file_arg(app, request, "path");
    if (const auto* error = std::get_if<Error>(&file))
        return refuse(*error);
    return refuse(Unsupported{});
}

fw::Reply export_recording_to_mp4(fw::App& app, const fw::Request& request) {
    auto input = file_arg(app, request, "inputPath");
    if (const auto* error = std::get_if<Error>(&input))
        return refuse(*error);
    auto output_arg = text_arg(request, "outputPath");
    if (const auto* error = std::get_if<Error>(&output_arg))
        return refuse(*error);
    // The output goes through `resolve` rather than `existing_file`, because it has to be a
    // library path but needn't exist yet.
    auto output = resolve(data_folder(app), std::get<std::string>(output_arg));
    if (const auto* error = std::get_if<Error>(&output))
        return refuse(*error);
    std::error_code ec;
    // A folder that already exists is no error. For "library/Exports/New/talk.mp4" this makes both
    // Exports and New when needed, but not the file itself.
    std::filesystem::create_directories(std::get<std::filesystem::path>(output).parent_path(), ec);
    if (ec)
        return refuse(Io{ec.message()});
    return refuse(Unsupported{});
}

} // namespace

std::string error_text(const Error& error) {
    return std::visit(Overloaded{
                          [](const Io& e) { return e.text; },
                          [](const fw::Error& e) { return e.text(); },
                          [](const Unsupported&) { return std::string("This isn't available on this system."); },
                          [](const Share& e) { return e.message; },
                          [](const InvalidPath& e) { return "Not a library path: " + e.path; },
                          [](const NotFound& e) { return "File not found: " + e.path; },
                      },
                      error);
}

std::optional<ShareAnchor> anchor_from_json(const fw::json& value) {
    auto number = [](const fw::json& v) { return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt; };
    // All four stay empty when the value is neither an object nor an array of four, so wrong
    // shapes and non-numeric entries end in the same check below.
    std::optional<double> x, y, width, height;
    if (value.is_object()) {
        // Each key is looked for first, since indexing a const object needs the key to be there.
        for (const char* key : {"x", "y", "width", "height"})
            if (!value.contains(key))
                return std::nullopt;
        x = number(value["x"]), y = number(value["y"]), width = number(value["width"]), height = number(value["height"]);
    } else if (value.is_array() && value.size() == 4) {
        x = number(value[0]), y = number(value[1]), width = number(value[2]), height = number(value[3]);
    }
    if (!x || !y || !width || !height)
        return std::nullopt;
    return ShareAnchor{*x, *y, *width, *height};
}

fw::json to_json(const ShareResponse& response) {
    return {{"completed", response.completed}};
}
fw::json to_json(const ExportResponse& response) {
    return {{"outputPath", response.output_path}};
}
fw::json to_json(const GalleryResponse& response) {
    // The key is written even without a location, as null, so the page can read it in either case.
    return {{"location", response.location ? fw::json(*response.location) : fw::json(nullptr)}};
}

bool is_library_path(std::string_view path) {
    return library_relative(path, InnerDots::refuse).has_value();
}

PathOr resolve(const std::filesystem::path& data, std::string_view path) {
    // `refuse` makes "library/a/./b" and "library//b" errors instead of tidying them into another
    // spelling.
    auto relative = library_relative(path, InnerDots::refuse);
    if (!relative)
        return Error{InvalidPath{std::string(path)}};
    return data / *relative;
}

PathOr existing_file(const std::filesystem::path& data, std::string_view path) {
    auto resolved = resolve(data, path);
    if (const auto* file = std::get_if<std::filesystem::path>(&resolved)) {
        std::error_code ec;
        // The overload with `ec` doesn't throw: a folder, a missing file and a failed lookup all
        // count as not found. The error carries the path as the caller wrote it, not the full path
        // on disk.
        if (!std::filesystem::is_regular_file(*file, ec))
            return Error{NotFound{std::string(path)}};
    }
    return resolved;
}

std::string mime_type(const std::filesystem::path& path) {
    // `extension()` starts at the last dot, so "a.final.MKV" gives ".MKV", then "MKV", then "mkv".
    // A name without a dot gives an empty string and falls through to the default type.
    auto ext = path.extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    // The lambda takes `unsigned char` because `std::tolower` is undefined for negative values,
    // which a plain `char` above 0x7F can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<const char*, const char*> types[] = {
        {"mp4", "video/mp4"},  {"m4v", "video/mp4"},  {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"},
        {"webm", "video/webm"}, {"m4a", "audio/mp4"}, {"aac", "audio/mp4"},       {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},  {"opus", "audio/ogg"}, {"wav", "audio/wav"},       {"mp3", "audio/mpeg"},
        {"txt", "text/plain"},
    };
    for (const auto& [extension, type] : types)
        if (ext == extension)
            return type;
    return "application/octet-stream";
}

fw::Plugin init() {
    fw::Plugin plugin{.name = "media"};
    plugin.commands["share"] = fw::Command::sync(fw::RunOn::task, share);
    plugin.commands["save_to_gallery"] = fw::Command::sync(fw::RunOn::task, save_to_gallery);
    plugin.commands["export_recording_to_mp4"] = fw::Command::sync(fw::RunOn::task, export_recording_to_mp4);
    // Phone features: keeping the screen's orientation and working in the background.
    plugin.commands["hold_orientation"] = fw::Command::sync(fw::RunOn::task, [](fw::App&, const fw::Request&) { return fw::Reply(fw::Body(fw::json(nullptr))); });
    plugin.commands["keep_working"] = fw::Command::sync(fw::RunOn::task, [](fw::App&, const fw::Request&) { return fw::Reply(fw::Body(fw::json(nullptr))); });
    plugin.setup = [](fw::App& app) -> fw::Result<void> {
        // `Media` holds a reference to the app, not a copy, so it is usable only while that app
        // lives.
        app.state().manage(std::make_shared<Media>(Media{app}));
        return {};
    };
    return plugin;
}

} // namespace plugins::media
