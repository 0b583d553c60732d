/*
 * Checks the arguments of the page's opener commands and passes them to the launcher. The two open
 * commands run in the same order: read the target, match it against the call's scope, read the
 * optional application name, launch. Revealing checks instead that the items exist. A failed check
 * answers at once; otherwise the responder is wrapped as the launcher's callback and answers when
 * the desktop has.
 */
#include "fw/app.hpp"
#include "fw/plugins/opener.hpp"
#include "launcher.hpp"
#include "scope.hpp"

#include <filesystem>
#include <glib.h>

namespace fw::plugins::opener {
namespace {

// Keeps three outcomes apart: a missing or null argument is a success holding no name, a string is
// a success holding it, and a value that can't be read as a string is an error.
Result<std::optional<std::string>> with_arg(const Request& req) {
    const json& a = req.args();
    if (!a.contains("with") || a["with"].is_null())
        return std::optional<std::string>();
    auto with = arg<std::string>(req, "with");
    if (!with)
        return with.error();
    return std::optional<std::string>(std::move(*with));
}

// Success reaches the page as JSON null, since these commands have nothing to return.
Done answer(Responder respond) {
    return
        [respond](Result<void> r) { respond(r ? Reply(Body(json(nullptr))) : Reply(r.error())); };
}

void open_url(App&, const Request& req, Responder respond) {
    auto url = arg<std::string>(req, "url");
    if (!url)
        return respond(url.error());
    if (!admitted(req.scope, "url", *url))
        return respond(fail("Not allowed to open url " + *url));
    auto with = with_arg(req);
    if (!with)
        return respond(with.error());
    launch(*url, *with, *url, answer(respond));
}

void open_path(App&, const Request& req, Responder respond) {
    auto path = arg<std::string>(req, "path");
    if (!path)
        return respond(path.error());
    if (!admitted(req.scope, "path", *path))
        return respond(fail("Not allowed to open path " + *path));
    auto with = with_arg(req);
    if (!with)
        return respond(with.error());
    // Gives null for a relative path, and escapes the rest: a space becomes %20. The plain path is
    // still what gets logged.
    char* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (!uri)
        return respond(fail("not an absolute path: " + *path));
    std::string text = uri;
    g_free(uri);
    launch(text, *with, *path, answer(respond));
}

void reveal_item_in_dir(App&, const Request& req, Responder respond) {
    auto paths = arg<std::vector<std::string>>(req, "paths");
    if (!paths)
        return respond(paths.error());
    if (paths->empty())
        return respond(fail("no paths to reveal"));
    // Every path is checked before any is shown, so one bad entry refuses the whole request. With
    // the error code, a failed lookup counts as missing instead of throwing.
    for (const auto& p : *paths) {
        std::error_code ec;
        if (!std::filesystem::path(p).is_absolute() || !std::filesystem::exists(p, ec))
            return respond(fail("path does not exist: " + p));
    }
    reveal(*paths, answer(respond));
}

} // namespace

Plugin plugin() {
    Plugin p;
    p.name = "opener";
    // GIO's launching belongs to the main loop; it answers later, without blocking it.
    p.commands["open_url"] = Command{RunOn::main, open_url};
    p.commands["open_path"] = Command{RunOn::main, open_path};
    p.commands["reveal_item_in_dir"] = Command{RunOn::main, reveal_item_in_dir};
    p.page_scripts.emplace_back(page_script());
    return p;
}

} // namespace fw::plugins::opener
