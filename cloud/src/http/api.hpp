#pragma once
// What a route handler sees: the request, its path values and the answer it fills in.
//
// Adding a route: write (or extend) a file in cloud/src/routes/, with a function
// `void add_<group>_routes(Router&)` that calls `router.add("POST", "/v1/thing/{id}", handler)`,
// declare it in routes/routes.hpp and call it from add_all_routes() in routes/routes.cpp.
// A handler reads `ctx.body()`, `ctx.param("id")`, `ctx.user()` (401 when not signed in) and
// answers with `ctx.json(status, value)`; a failure is `throw ApiError(status, code, message)`.

#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace cloud {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using nlohmann::json;

class Service;
struct User;
struct Session;

struct ApiError : std::exception {
    ApiError(unsigned status, std::string code, std::string message, json extra = json::object())
        : status(status), code(std::move(code)), message(std::move(message)),
          extra(std::move(extra)) {}
    const char* what() const noexcept override { return message.c_str(); }
    unsigned status;
    std::string code;
    std::string message;
    json extra; // further fields of the failure body
};

// Bytes of a file on disk that follow the answer's headers, sent by the server in slices so a
// large object never sits in memory whole.
struct FileRange {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Who made a request: the session's user, and how the session was presented.
struct Auth {
    std::string user_id;
    std::string session_id;
    std::string kind;        // "user" or "impersonation"
    std::string operator_id; // the operator behind an impersonation token
    std::int64_t created_at = 0;
    bool via_cookie = false;
};

struct Context {
    Context(Service& service, const Request& request, std::string remote, std::string path,
            std::string query)
        : service(service), request(request), remote(std::move(remote)), path(std::move(path)),
          query(std::move(query)) {}
    Service& service;
    const Request& request;
    std::string remote; // the client's address
    std::string path;   // without the query
    std::string query;  // without the "?"
    std::map<std::string, std::string> params;
    Response response;
    std::optional<FileRange> file; // set by send_file()

    std::string param(const std::string& name) const;
    std::optional<std::string> query_value(const std::string& name) const;
    std::string header(std::string_view name) const;
    // The request body as a JSON object; 400 when it is not one.
    json body() const;
    // The signed-in caller; 401 when there is none.
    const Auth& auth();
    std::optional<Auth> maybe_auth();
    // The caller's account; 401 when there is none or it is gone.
    User user();
    // Refuses an operator's view-as token (403) on what only the owner may do.
    void owner_only();

    void json_answer(unsigned status, const json& value);
    void no_content();
    void redirect(const std::string& location);
    // Answers with the file at `path` (all of it, or the one byte range the request's Range header
    // asks for: 206, or 416 when it lies past the end), so media elements can seek. 404 when the
    // file is gone.
    void send_file(const std::string& path, const std::string& content_type);

  private:
    bool looked_up_ = false;
    std::optional<Auth> auth_;
};

using Handler = std::function<void(Context&)>;

// Takes a request body as it arrives, for bodies too large to hold in memory. Made by a stream
// handler once the request's headers are checked; `finish` fills in the answer after the last
// byte. Dropped without `finish` (the peer went away, a write failed), it must leave nothing.
class BodySink {
  public:
    virtual ~BodySink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
    virtual void finish(Context& ctx) = 0;
};
// Checks a streamed request's headers and answers the sink for its body (or throws ApiError).
using StreamHandler = std::function<std::unique_ptr<BodySink>(Context&)>;

// JSON from outside nests at most this deep. Copying, dumping or comparing a value recurses once
// per level, so a deeper one could exhaust a thread's stack.
constexpr std::size_t json_depth_limit = 512;
// Parses JSON from outside (request bodies, stored manifests, other services' answers): a
// discarded value when it isn't JSON or nests deeper than json_depth_limit.
json parse_json(std::string_view text);

// Query-string and form encoding.
std::string url_encode(std::string_view text);
std::string url_decode(std::string_view text);
std::map<std::string, std::string> parse_query(std::string_view query);

} // namespace cloud
