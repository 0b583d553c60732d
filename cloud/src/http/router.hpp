#pragma once
// The route table: a method and a path pattern whose {name} segments become path values.

#include "api.hpp"

#include <string>
#include <vector>

namespace cloud {

// The most a request body may hold on a route that reads it whole: JSON requests are small.
constexpr std::size_t json_body_limit = 256 * 1024;

class Router {
  public:
    void add(std::string method, const std::string& pattern, Handler handler,
             std::size_t body_limit = json_body_limit);
    // A route whose request body is handed over as it arrives instead of read whole first.
    void add_stream(std::string method, const std::string& pattern, StreamHandler handler);

    enum class Match { found, wrong_method, none };
    // Finds the handler for `method` and `path`, filling in the path values.
    Match find(const std::string& method, const std::string& path,
               std::map<std::string, std::string>& params, const Handler** handler) const;
    // The body limit of the route `method` and `path` find (json_body_limit when none does).
    std::size_t body_limit(const std::string& method, const std::string& path) const;
    const StreamHandler* find_stream(const std::string& method, const std::string& path,
                                     std::map<std::string, std::string>& params) const;

  private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
        std::size_t body_limit;
    };
    const Route* match(const std::string& method, const std::string& path,
                       std::map<std::string, std::string>& params, Match& result) const;
    struct StreamRoute {
        std::string method;
        std::vector<std::string> segments;
        StreamHandler handler;
    };
    std::vector<Route> routes_;
    std::vector<StreamRoute> stream_routes_;
};

std::vector<std::string> split_path(std::string_view path);

} // namespace cloud
