// One request from start to answer: CORS, the version gate, the route table, the web build, and
// turning every failure into a {error, message} body.
#include "broadcasts/watch.hpp"
#include "routes/links_common.hpp"
#include "service.hpp"

#include <fstream>
#include <iostream>

namespace cloud {

namespace {

// A browser sends a cross-origin request with one of these headers only if the preflight answer
// lists it, so a new custom header must be added here.
constexpr const char* allow_headers =
    "Authorization, Content-Type, X-Velmora-Version, X-Velmora-Two-Factor";
// Scripts on another origin can't read these answer headers unless they are named here.
constexpr const char* expose_headers = "set-auth-token, ETag";
constexpr const char* allow_methods = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";

// Decides whether a path goes to the route table or to the web build. The prefixes end in "/", so
// "/v1/x" is API but "/v1x" is a page; the bare "/api" and "/v1" are listed so that they get the
// API's answers too.
bool is_api(const std::string& path) {
    return path == "/health" || path.starts_with("/api/") || path.starts_with("/v1/") ||
           path == "/api" || path == "/v1" || path.starts_with("/updates/") ||
           path.starts_with("/models/");
}

void failure(Context& ctx, unsigned status, const std::string& code, const std::string& message,
             const json& extra = json::object()) {
    // The extra fields go in first, so "error" and "message" replace any of the same name. extra
    // has to be an object, since fields are added by key.
    json body = extra;
    body["error"] = code;
    body["message"] = message;
    ctx.json_answer(status, body);
}

// Splits at the first "?": "/v1/a?x=1?y" gives "/v1/a" and "x=1?y". Neither part is decoded here;
// the router decodes path values after splitting at "/", and parse_query decodes the query.
std::pair<std::string, std::string> split_target(const Request& request) {
    std::string target(request.target());
    std::size_t q = target.find('?');
    return {target.substr(0, q), q == std::string::npos ? "" : target.substr(q + 1)};
}

// The headers every answer carries; answers whether the caller's origin may read the answer.
bool prepare(Context& ctx, const Config& config) {
    // Runs before any routing, so failures carry these headers as well. The 200 stands unless
    // something later sets another status.
    ctx.response.version(ctx.request.version());
    ctx.response.keep_alive(ctx.request.keep_alive());
    ctx.response.result(http::status::ok);
    ctx.response.set("X-Content-Type-Options", "nosniff");
    ctx.response.set("Referrer-Policy", "no-referrer");

    std::string origin = ctx.header("Origin");
    bool cors = false;
    // The origin has to equal a configured one exactly, scheme and port included. A request
    // without an Origin header never matches, even if the list holds an empty entry.
    for (const auto& allowed : config.allowed_origins)
        cors = cors || (!origin.empty() && origin == allowed);
    if (cors) {
        ctx.response.set(http::field::access_control_allow_origin, origin);
        ctx.response.set(http::field::access_control_expose_headers, expose_headers);
        // The answer names one origin, so a cache must not hand it to a page on another.
        ctx.response.set(http::field::vary, "Origin");
    }
    return cors;
}

} // namespace

// Starts a request whose body arrives in pieces. Null means no stream route matches. Otherwise the
// result holds either a sink for the body or, when the handler refused, no sink and a finished
// failure in its response. The later pieces go to stream_write(), and end_stream() takes the
// answer out.
std::unique_ptr<Service::Streamed> Service::begin_stream(Request head, const std::string& remote) {
    auto [path, query] = split_target(head);
    std::map<std::string, std::string> params;
    const StreamHandler* handler =
        router_.find_stream(std::string(head.method_string()), path, params);
    if (!handler)
        return nullptr;
    auto streamed = std::make_unique<Streamed>();
    // The request has to be in its final place before the Context is built, because the Context
    // keeps a reference to it. Both live in the heap-allocated Streamed, so the reference holds
    // when the pointer is passed on.
    streamed->request = std::move(head);
    streamed->ctx = std::make_unique<Context>(*this, streamed->request, remote, path, query);
    Context& ctx = *streamed->ctx;
    ctx.params = std::move(params);
    prepare(ctx, config_);
    ctx.response.set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
    try {
        streamed->sink = (*handler)(ctx);
    } catch (const ApiError& e) {
        failure(ctx, e.status, e.code, e.message, e.extra);
    } catch (const std::exception& e) {
        std::cerr << "velmora-cloud: " << ctx.request.method_string() << " " << ctx.path << ": "
                  << e.what() << "\n";
        failure(ctx, 500, "internal",
                "Something went wrong on Velmora's servers. Try again in a few minutes.");
    }
    // A refused body is never read, so the connection can't carry another request.
    if (!streamed->sink)
        ctx.response.keep_alive(false);
    return streamed;
}

// After a failure the sink is gone, so later pieces are dropped and the first failure remains the
// answer.
void Service::stream_write(Streamed& streamed, const char* data, std::size_t size) {
    if (!streamed.sink)
        return;
    try {
        streamed.sink->write(data, size);
    } catch (const ApiError& e) {
        // Dropping the sink without finish() is what tells it to leave nothing behind.
        streamed.sink.reset();
        failure(*streamed.ctx, e.status, e.code, e.message, e.extra);
    } catch (const std::exception& e) {
        streamed.sink.reset();
        std::cerr << "velmora-cloud: " << streamed.ctx->path << ": " << e.what() << "\n";
        failure(*streamed.ctx, 500, "internal",
                "Something went wrong on Velmora's servers. Try again in a few minutes.");
    }
}

// Finishes the sink if it is still there; otherwise the response already holds the failure from
// begin_stream() or stream_write(). The response is moved out, so this is called once per stream.
Service::Answer Service::end_stream(Streamed& streamed) {
    Context& ctx = *streamed.ctx;
    if (streamed.sink) {
        try {
            streamed.sink->finish(ctx);
        } catch (const ApiError& e) {
            // Replaces the status and body that finish() may have set before it threw.
            failure(ctx, e.status, e.code, e.message, e.extra);
        } catch (const std::exception& e) {
            std::cerr << "velmora-cloud: " << ctx.path << ": " << e.what() << "\n";
            failure(ctx, 500, "internal",
                    "Something went wrong on Velmora's servers. Try again in a few minutes.");
        }
        streamed.sink.reset();
    }
    ctx.response.prepare_payload();
    return {std::move(ctx.response), std::nullopt};
}

// Needs only the headers, so the limit can be known before the body is read. The query is cut off
// because route patterns match the path alone.
std::size_t Service::body_limit(const http::request_header<>& head) const {
    std::string target(head.target());
    return router_.body_limit(std::string(head.method_string()), target.substr(0, target.find('?')));
}

// Tries the cases in order: OPTIONS on any path, then API paths (version gate before route table),
// then GET and HEAD for the web build, and 405 for the rest. Failures thrown on the way are turned
// into JSON bodies below, so they share the final steps with ordinary answers.
Service::Answer Service::answer(const Request& request, const std::string& remote) {
    auto [path, query] = split_target(request);
    Context ctx(*this, request, remote, path, query);
    bool cors = prepare(ctx, config_);

    try {
        if (request.method() == http::verb::options) {
            // An unknown origin gets the same 204 but without the allow headers, which makes the
            // browser refuse the real request.
            ctx.response.result(http::status::no_content);
            if (cors) {
                ctx.response.set(http::field::access_control_allow_headers, allow_headers);
                ctx.response.set(http::field::access_control_allow_methods, allow_methods);
                // Lets the browser reuse this preflight answer for 600 seconds, ten minutes.
                ctx.response.set(http::field::access_control_max_age, "600");
            }
        } else if (is_api(ctx.path)) {
            ctx.response.set("Content-Security-Policy",
                             "default-src 'none'; frame-ancestors 'none'");
            std::string version = ctx.header("X-Velmora-Version");
            // The gate is off without a configured minimum, lets callers through that send no
            // version, and spares "/health" so that checks work whatever version they state.
            if (!config_.min_version.empty() && !version.empty() && ctx.path != "/health" &&
                compare_versions(version, config_.min_version) < 0) {
                // The update address is sent as null when none is configured, so the field is
                // present either way.
                failure(ctx, 426, "update_required",
                        "This version of Velmora is too old for Velmora's servers. Update it to "
                        "go on.",
                        {{"minVersion", config_.min_version},
                         {"updateUrl",
                          config_.update_url.empty() ? json(nullptr) : json(config_.update_url)}});
            } else {
                const Handler* handler = nullptr;
                std::string method(request.method_string());
                // ctx.params is filled in only on a match, before the handler runs.
                switch (router_.find(method, ctx.path, ctx.params, &handler)) {
                case Router::Match::found:
                    (*handler)(ctx);
                    break;
                case Router::Match::wrong_method:
                    failure(ctx, 405, "method_not_allowed",
                            "That address doesn't take " + method + ".");
                    break;
                case Router::Match::none:
                    failure(ctx, 404, "not_found", "There's nothing at that address.");
                    break;
                }
            }
        } else if (request.method() == http::verb::get || request.method() == http::verb::head) {
            if (auto file = web_.find(ctx.path)) {
                ctx.response.set(http::field::content_type, file->content_type);
                // 31536000 seconds is 365 days. Other files may be stored too, but "no-cache"
                // makes the browser ask again before each use.
                ctx.response.set(http::field::cache_control,
                                 file->immutable ? "public, max-age=31536000, immutable"
                                                 : "no-cache");
                // The file's own policy passes through link_page_policy() first and its result
                // through watch_page_policy(). A file without a policy gets no such header.
                if (!file->policy.empty())
                    ctx.response.set("Content-Security-Policy",
                                     watch_page_policy(ctx.path, ctx.query,
                                                       link_page_policy(*this, ctx.path, file->policy)));
                ctx.response.body() = std::move(file->body);
            } else {
                failure(ctx, 404, "not_found", "There's nothing at that address.");
            }
        } else {
            failure(ctx, 405, "method_not_allowed", "That address only serves pages.");
        }
    } catch (const ApiError& e) {
        // The handler may have called send_file() before it threw; without the reset the file's
        // bytes would follow the failure body.
        ctx.file.reset();
        failure(ctx, e.status, e.code, e.message, e.extra);
    } catch (const std::exception& e) {
        ctx.file.reset();
        // The cause goes to the log only; the client gets a general message.
        std::cerr << "velmora-cloud: " << request.method_string() << " " << ctx.path << ": "
                  << e.what() << "\n";
        failure(ctx, 500, "internal",
                "Something went wrong on Velmora's servers. Try again in a few minutes.");
    }
    if (request.method() == http::verb::head)
        ctx.response.body().clear();
    ctx.response.prepare_payload();
    // Comes after prepare_payload(), which counts the response's body, empty for a file answer. A
    // 500-byte range is thus announced as 500 rather than 0. HEAD keeps that length but drops the
    // file, so no bytes follow.
    if (ctx.file) {
        ctx.response.content_length(ctx.file->length);
        if (request.method() == http::verb::head)
            ctx.file.reset();
    }
    return {std::move(ctx.response), std::move(ctx.file)};
}

// Gives the whole answer in one Response, reading a file answer into memory instead of leaving it
// to be sent in slices.
Response Service::handle(const Request& request, const std::string& remote) {
    Answer answer = this->answer(request, remote);
    if (answer.file) {
        std::ifstream in(answer.file->path, std::ios::binary);
        std::string bytes(answer.file->length, '\0');
        in.seekg(static_cast<std::streamoff>(answer.file->offset));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The file may have shrunk since its size was taken. If 1000 bytes were asked for and 600
        // read, the body and its Content-Length both become 600.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        answer.response.body() = std::move(bytes);
        answer.response.content_length(answer.response.body().size());
    }
    return std::move(answer.response);
}

} // namespace cloud
