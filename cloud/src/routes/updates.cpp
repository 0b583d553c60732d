#include "routes/routes.hpp"
#include "service.hpp"

#include <cctype>

namespace cloud {
namespace {

// A file name of the updates folder: letters, digits, ".", "_" and "-", not starting with a dot.
bool plain_name(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.size() > 200)
        return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// Sent from disk in slices (with Range), so many slow downloads of a large archive don't each
// hold a copy of it.
void send_update(Context& ctx, const std::string& name, const char* type) {
    const std::string& folder = ctx.service.config().updates_dir;
    if (folder.empty() || !plain_name(name))
        throw ApiError(404, "not_found", "There's no such update file.");
    ctx.send_file(folder + "/" + name, type);
    ctx.response.set(http::field::cache_control, "no-cache");
}

} // namespace

void add_updates_routes(Router& router) {
    // The program's updates: the manifest and the archives an operator places in the folder.
    router.add("GET", "/updates/latest.json",
               [](Context& ctx) { send_update(ctx, "latest.json", "application/json"); });
    router.add("GET", "/updates/{file}",
               [](Context& ctx) { send_update(ctx, ctx.param("file"), "application/octet-stream"); });
}

} // namespace cloud
