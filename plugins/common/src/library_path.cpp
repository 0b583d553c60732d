/*
 * Cuts a path string at its slashes by hand, so each empty or "." component can be judged before a
 * filesystem path is built from what remains.
 */
#include "plugins/library_path.hpp"

#include <string>
#include <vector>

namespace plugins {

std::optional<std::filesystem::path> library_relative(std::string_view path, InnerDots inner) {
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    std::vector<std::string_view> parts;
    bool first = true;
    std::size_t begin = 0;
    // `<=` lets a trailing slash give one last empty component: for "library/" `begin` reaches 8,
    // equal to the size, and `refuse` mode turns the path down there.
    while (begin <= path.size()) {
        auto end = path.find('/', begin);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(begin, end - begin);
        begin = end + 1;
        if (part == "." && first)
            return std::nullopt; // "./library/..." names the current folder, not the library
        first = false;
        if (part.empty() || part == ".") {
            if (inner == InnerDots::refuse)
                return std::nullopt;
            continue;
        }
        if (part == "..")
            return std::nullopt;
        parts.push_back(part);
    }
    if (parts.size() < 2 || parts.front() != "library")
        return std::nullopt;
    std::filesystem::path out;
    for (auto part : parts)
        out /= std::string(part);
    return out;
}

} // namespace plugins
