/*
 * Finds the asset for a request path: ensures a leading slash, drops one trailing slash, then
 * tries the path as is, with ".html" and with "/index.html". When none matches, the root page
 * answers.
 */
#include "fw/assets/resolve.hpp"

#include <string>

namespace fw::assets {

namespace {

constexpr std::string_view kIndex = "/index.html";

} // namespace

std::optional<AssetView> resolve(const AssetTable& table, std::string_view request_path) {
    std::string path;
    path.reserve(request_path.size() + kIndex.size() + 1);
    if (!request_path.starts_with('/')) {
        path += '/';
    }
    path += request_path;
    if (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
    }
    if (path == "/") {
        return table.find(kIndex);
    }
    if (auto hit = table.find(path)) {
        return hit;
    }
    const std::size_t base = path.size();
    path += ".html";
    if (auto hit = table.find(path)) {
        return hit;
    }
    // Cuts ".html" off again, so "/docs" is tried as "/docs/index.html".
    path.resize(base);
    path += kIndex;
    if (auto hit = table.find(path)) {
        return hit;
    }
    return table.find(kIndex);
}

} // namespace fw::assets
