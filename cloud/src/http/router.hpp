#pragma once
// The route table: a method and a path pattern whose {name} segments become path values.

#include "api.hpp"

#include <string>
#include <vector>

namespace cloud {

class Router {
  public:
    void add(std::string method, const std::string& pattern, Handler handler);
    // A route whose request body is handed over as it arrives instead of read whole first.
    void add_stream(std::string method, const std::string& pattern, StreamHandler handler);

    enum class Match { found, wrong_method, none };
    // Finds the handler for `method` and `path`, filling in the path values.
    Match find(const std::string& method, const std::string& path,
               std::map<std::string, std::string>& params, const Handler** handler) const;
    const StreamHandler* find_stream(const std::string& method, const std::string& path,
                                     std::map<std::string, std::string>& params) const;

  private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };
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
