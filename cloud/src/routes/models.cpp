// The speech models the program downloads on first use: files an operator places in the models
// folder, served whole or by range. Nothing outside that folder can be reached through it.
#include "routes/routes.hpp"
#include "service.hpp"

#include <filesystem>

namespace cloud {
namespace {

// Every part a plain name: no empty part (so no absolute path), no "." or "..", no hidden file.
bool plain_path(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos ||
        path.find('\\') != std::string::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part.front() == '.')
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

void send_model(Context& ctx) {
    namespace fs = std::filesystem;
    const std::string& folder = ctx.service.config().models_dir;
    const std::string asked = ctx.param("path");
    auto missing = [] { return ApiError(404, "not_found", "There's no such model file."); };
    if (folder.empty() || !plain_path(asked))
        throw missing();
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec)
        throw missing();
    const fs::path file = fs::canonical(root / asked, ec);
    if (ec || !fs::is_regular_file(file, ec))
        throw missing();
    // A link that leads out of the folder is not the folder's.
    const auto rel = file.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
        throw missing();
    ctx.response.set(http::field::cache_control, "public, max-age=86400");
    ctx.send_file(file.string(), "application/octet-stream");
}

} // namespace

void add_models_routes(Router& router) {
    router.add("GET", "/models/{path*}", send_model);
}

} // namespace cloud
