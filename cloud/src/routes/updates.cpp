#include "routes/routes.hpp"
#include "service.hpp"

#include <algorithm>
#include <fstream>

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

void send_file(Context& ctx, const std::string& name, const char* type) {
    const std::string& folder = ctx.service.config().updates_dir;
    if (folder.empty() || !plain_name(name))
        throw ApiError(404, "not_found", "There's no such update file.");
    std::ifstream in(folder + "/" + name, std::ios::binary | std::ios::ate);
    if (!in)
        throw ApiError(404, "not_found", "There's no such update file.");
    // Read straight into the answer at its full size: a growing copy of a large archive costs
    // more than sending it.
    const auto size = static_cast<std::streamoff>(in.tellg());
    std::string body(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)), '\0');
    in.seekg(0);
    if (size < 0 || !in.read(body.data(), size))
        throw ApiError(500, "unreadable", "The update file couldn't be read.");
    ctx.response.result(http::status::ok);
    ctx.response.set(http::field::content_type, type);
    ctx.response.set(http::field::cache_control, "no-cache");
    ctx.response.body() = std::move(body);
}

} // namespace

void add_updates_routes(Router& router) {
    // The program's updates: the manifest and the archives an operator places in the folder.
    router.add("GET", "/updates/latest.json",
               [](Context& ctx) { send_file(ctx, "latest.json", "application/json"); });
    router.add("GET", "/updates/{file}",
               [](Context& ctx) { send_file(ctx, ctx.param("file"), "application/octet-stream"); });
}

} // namespace cloud
