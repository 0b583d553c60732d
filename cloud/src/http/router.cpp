/*
 * Splits patterns and request paths into segments and compares them one by one, taking the first
 * route in the order of adding that fits. Plain and streamed routes sit in separate tables with
 * separate matching. The handler pointers handed out point into those tables, so adding a route
 * later may leave them dangling.
 */
#include "router.hpp"

namespace cloud {

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        // Empty segments are dropped, so "/v1//thing/" and "/v1/thing" both give "v1", "thing" and
        // match the same routes.
        if (end > start)
            out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void Router::add(std::string method, const std::string& pattern, Handler handler,
                 std::size_t body_limit) {
    routes_.push_back({std::move(method), split_path(pattern), std::move(handler), body_limit});
}

void Router::add_stream(std::string method, const std::string& pattern, StreamHandler handler) {
    stream_routes_.push_back({std::move(method), split_path(pattern), std::move(handler)});
}

namespace {

// May leave some values filled in when it fails, so the caller passes a fresh map for each route.
// Fixed segments are compared undecoded; only path values are decoded, after the split, so a "%2F"
// stays inside its value.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
             std::map<std::string, std::string>& values) {
    if (pattern.size() != segments.size())
        return false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& want = pattern[i];
        if (want.size() > 2 && want.front() == '{' && want.back() == '}')
            values[want.substr(1, want.size() - 2)] = url_decode(segments[i]);
        else if (want != segments[i])
            return false;
    }
    return true;
}

} // namespace

// The method has to match exactly, and a path known under another method is simply not found, with
// params left alone.
const StreamHandler* Router::find_stream(const std::string& method, const std::string& path,
                                         std::map<std::string, std::string>& params) const {
    auto segments = split_path(path);
    for (const auto& route : stream_routes_) {
        std::map<std::string, std::string> values;
        if (route.method == method && matches(route.segments, segments, values)) {
            params = std::move(values);
            return &route.handler;
        }
    }
    return nullptr;
}

Router::Match Router::find(const std::string& method, const std::string& path,
                           std::map<std::string, std::string>& params,
                           const Handler** handler) const {
    Match result = Match::none;
    // handler is written only on a match; otherwise the caller's pointer stays as it was.
    if (const Route* route = match(method, path, params, result))
        *handler = &route->handler;
    return result;
}

std::size_t Router::body_limit(const std::string& method, const std::string& path) const {
    std::map<std::string, std::string> ignored;
    Match result = Match::none;
    // Uses the same search as find(), so the limit belongs to the very route that will answer.
    const Route* route = match(method, path, ignored, result);
    return route ? route->body_limit : json_body_limit;
}

const Router::Route* Router::match(const std::string& method, const std::string& path,
                                   std::map<std::string, std::string>& params,
                                   Match& result) const {
    auto segments = split_path(path);
    result = Match::none;
    for (const auto& route : routes_) {
        // A last segment "{name*}" takes the rest of the path (one segment or more), joined
        // by "/" after decoding each segment.
        bool rest = !route.segments.empty() && route.segments.back().ends_with("*}");
        std::size_t fixed = route.segments.size() - (rest ? 1 : 0);
        // The rest has to hold at least one segment: "/files/{path*}" has one fixed segment, so
        // "/files" is passed over and "/files/a/b" gives "a/b".
        if (rest ? segments.size() <= fixed : route.segments.size() != segments.size())
            continue;
        std::map<std::string, std::string> values;
        if (rest) {
            std::string joined;
            for (std::size_t i = fixed; i < segments.size(); ++i)
                joined += (i == fixed ? "" : "/") + url_decode(segments[i]);
            const auto& last = route.segments.back();
            // Cuts "{" in front and "*}" behind: "{path*}" has 7 characters, and the 4 from
            // position 1 are "path".
            values[last.substr(1, last.size() - 3)] = joined;
        }
        bool same = true;
        for (std::size_t i = 0; i < fixed && same; ++i) {
            const auto& want = route.segments[i];
            if (want.size() > 2 && want.front() == '{' && want.back() == '}')
                values[want.substr(1, want.size() - 2)] = url_decode(segments[i]);
            else
                same = want == segments[i];
        }
        if (!same)
            continue;
        // A GET route also serves HEAD. On another method the search goes on, since a later route
        // may have the same path with the right one; wrong_method stands only if none does.
        if (route.method != method && !(method == "HEAD" && route.method == "GET")) {
            result = Match::wrong_method;
            continue;
        }
        // params is replaced only here, so values from routes that failed partway never reach the
        // handler.
        params = std::move(values);
        result = Match::found;
        return &route;
    }
    return nullptr;
}

} // namespace cloud
