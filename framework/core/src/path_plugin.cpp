// Path queries for the pages: the program's folders and plain path arithmetic.
#include "fw/app.hpp"
#include "fw/core_plugins.hpp"

#include <filesystem>
#include <glib.h>

namespace fw {
namespace {

namespace fs = std::filesystem;

// The App names come from the app's own paths, the others from GLib or the system. Nothing is
// created or checked for existence here, so a returned folder may not exist yet.
Result<fs::path> directory(const App& app, const std::string& name) {
    const auto& p = app.paths();
    auto special = [](GUserDirectory d) -> Result<fs::path> {
        // GLib returns null for a folder the user hasn't configured, and a path can't be built
        // from null. The string belongs to GLib; the path takes a copy and nothing is freed.
        const char* dir = g_get_user_special_dir(d);
        if (!dir)
            return fail("That folder isn't set on this system.");
        return fs::path(dir);
    };
    if (name == "AppData" || name == "AppLocalData")
        return p.data;
    if (name == "AppConfig")
        return p.config;
    if (name == "AppCache")
        return p.cache;
    // Logs have no path of their own but live in a folder under the app's data.
    if (name == "AppLog")
        return p.data / "logs";
    if (name == "Cache")
        return fs::path(g_get_user_cache_dir());
    if (name == "Config")
        return fs::path(g_get_user_config_dir());
    if (name == "Data" || name == "LocalData")
        return fs::path(g_get_user_data_dir());
    if (name == "Home")
        return fs::path(g_get_home_dir());
    if (name == "Temp")
        return fs::temp_directory_path();
    if (name == "Runtime")
        return p.runtime;
    if (name == "Document")
        return special(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "Download")
        return special(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "Picture")
        return special(G_USER_DIRECTORY_PICTURES);
    if (name == "Video")
        return special(G_USER_DIRECTORY_VIDEOS);
    if (name == "Audio")
        return special(G_USER_DIRECTORY_MUSIC);
    if (name == "Desktop")
        return special(G_USER_DIRECTORY_DESKTOP);
    // Names are matched exactly, so "home" ends here although "Home" is known.
    return fail("unknown folder " + name);
}

Result<std::vector<std::string>> paths_arg(const Request& req) {
    return arg<std::vector<std::string>>(req, "paths");
}

// Adapts a function that needs only the request to a command: its JSON becomes the body, its error
// the error reply. Commands that need App, such as resolve_directory, can't use it.
Command path_command(std::function<Result<json>(const Request&)> fn) {
    return Command::sync(RunOn::main, [fn](App&, const Request& req) -> Reply {
        auto r = fn(req);
        if (!r)
            return r.error();
        return Body(std::move(r.value()));
    });
}

} // namespace

Plugin path_plugin() {
    Plugin p{.name = "path"};
    p.commands["resolve_directory"] =
        Command::sync(RunOn::main, [](App& app, const Request& req) -> Reply {
            auto name = arg<std::string>(req, "directory");
            if (!name)
                return name.error();
            auto dir = directory(app, *name);
            if (!dir)
                return dir.error();
            fs::path out = *dir;
            const json& a = req.args();
            // The extra path is optional, and one that isn't a string is ignored, which leaves the
            // folder itself as the answer.
            if (a.contains("path") && a["path"].is_string())
                out /= a["path"].get<std::string>();
            // Normalising works on the text alone: "/data/a/../b" becomes "/data/b" without
            // looking at the disk or resolving links.
            return Body(json(out.lexically_normal().string()));
        });
    p.commands["join"] = path_command([](const Request& req) -> Result<json> {
        auto parts = paths_arg(req);
        if (!parts)
            return parts.error();
        // The parts are joined first and normalised once at the end, so a ".." can cancel an
        // earlier part: "a" and "../b" give "b". An empty list gives an empty string.
        fs::path out;
        for (const auto& part : *parts)
            out /= part;
        return json(out.lexically_normal().string());
    });
    p.commands["resolve"] = path_command([](const Request& req) -> Result<json> {
        auto parts = paths_arg(req);
        if (!parts)
            return parts.error();
        std::error_code ec;
        // Unlike join, this starts from the working directory: in /work, the parts "a" and "b"
        // give "/work/a/b".
        fs::path out = fs::current_path(ec);
        // An absolute part replaces what came before it, so "a", "/b", "c" give "/b/c".
        for (const auto& part : *parts)
            out /= part;
        return json(out.lexically_normal().string());
    });
    p.commands["normalize"] = path_command([](const Request& req) -> Result<json> {
        auto path = arg<std::string>(req, "path");
        if (!path)
            return path.error();
        // "a/./b/../c" becomes "a/c"; a trailing slash is kept.
        return json(fs::path(*path).lexically_normal().string());
    });
    p.commands["dirname"] = path_command([](const Request& req) -> Result<json> {
        auto path = arg<std::string>(req, "path");
        if (!path)
            return path.error();
        // "/a/b.txt" gives "/a", and a bare "b.txt" gives an empty string. A trailing slash counts
        // as an empty last name, so "/a/b/" gives "/a/b".
        return json(fs::path(*path).parent_path().string());
    });
    p.commands["basename"] = path_command([](const Request& req) -> Result<json> {
        auto path = arg<std::string>(req, "path");
        if (!path)
            return path.error();
        // Empty for a path that ends in a slash.
        std::string base = fs::path(*path).filename().string();
        const json& a = req.args();
        if (a.contains("ext") && a["ext"].is_string()) {
            std::string ext = a["ext"].get<std::string>();
            // The ending is matched as plain text, dot included: "photo.png" with ".png" gives
            // "photo", with "png" it gives "photo.". The size test keeps a name that is nothing
            // but the ending, so ".png" stays whole.
            if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
                base.resize(base.size() - ext.size());
        }
        return json(base);
    });
    p.commands["extname"] = path_command([](const Request& req) -> Result<json> {
        auto path = arg<std::string>(req, "path");
        if (!path)
            return path.error();
        // Only the last ending counts, so "a.tar.gz" gives "gz". A leading dot doesn't start an
        // extension, so ".profile" has none and fails below.
        std::string ext = fs::path(*path).extension().string();
        if (ext.empty())
            return fail("the path has no extension");
        // Drops the dot. The check above guarantees that there is one; "name." leaves an empty
        // string.
        return json(ext.substr(1));
    });
    p.commands["is_absolute"] = path_command([](const Request& req) -> Result<json> {
        auto path = arg<std::string>(req, "path");
        if (!path)
            return path.error();
        // Decided from the text alone; the path needn't exist.
        return json(fs::path(*path).is_absolute());
    });
    return p;
}

} // namespace fw
