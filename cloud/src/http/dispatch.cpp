// One request from start to answer: CORS, the version gate, the route table, the web build, and
// turning every failure into a {error, message} body.
#include "routes/links_common.hpp"
#include "service.hpp"

#include <iostream>

namespace cloud {

namespace {

constexpr const char* allow_headers =
    "Authorization, Content-Type, X-Velmora-Version, X-Velmora-Two-Factor";
constexpr const char* expose_headers = "set-auth-token, ETag";
constexpr const char* allow_methods = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";

bool is_api(const std::string& path) {
    return path == "/health" || path.starts_with("/api/") || path.starts_with("/v1/") ||
           path == "/api" || path == "/v1" || path.starts_with("/updates/");
}

void failure(Context& ctx, unsigned status, const std::string& code, const std::string& message,
             const json& extra = json::object()) {
    json body = extra;
    body["error"] = code;
    body["message"] = message;
    ctx.json_answer(status, body);
}

} // namespace

Response Service::handle(const Request& request, const std::string& remote) {
    std::string target(request.target());
    std::size_t q = target.find('?');
    Context ctx(*this, request, remote, target.substr(0, q),
                q == std::string::npos ? "" : target.substr(q + 1));
    ctx.response.version(request.version());
    ctx.response.keep_alive(request.keep_alive());
    ctx.response.result(http::status::ok);
    ctx.response.set("X-Content-Type-Options", "nosniff");
    ctx.response.set("Referrer-Policy", "no-referrer");

    std::string origin = ctx.header("Origin");
    bool cors = false;
    for (const auto& allowed : config_.allowed_origins)
        cors = cors || (!origin.empty() && origin == allowed);
    if (cors) {
        ctx.response.set(http::field::access_control_allow_origin, origin);
        ctx.response.set(http::field::access_control_expose_headers, expose_headers);
        ctx.response.set(http::field::vary, "Origin");
    }

    try {
        if (request.method() == http::verb::options) {
            ctx.response.result(http::status::no_content);
            if (cors) {
                ctx.response.set(http::field::access_control_allow_headers, allow_headers);
                ctx.response.set(http::field::access_control_allow_methods, allow_methods);
                ctx.response.set(http::field::access_control_max_age, "600");
            }
        } else if (is_api(ctx.path)) {
            ctx.response.set("Content-Security-Policy",
                             "default-src 'none'; frame-ancestors 'none'");
            std::string version = ctx.header("X-Velmora-Version");
            if (!config_.min_version.empty() && !version.empty() && ctx.path != "/health" &&
                compare_versions(version, config_.min_version) < 0) {
                failure(ctx, 426, "update_required",
                        "This version of Velmora is too old for Velmora's servers. Update it to "
                        "go on.",
                        {{"minVersion", config_.min_version},
                         {"updateUrl",
                          config_.update_url.empty() ? json(nullptr) : json(config_.update_url)}});
            } else {
                const Handler* handler = nullptr;
                std::string method(request.method_string());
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
                ctx.response.set(http::field::cache_control,
                                 file->immutable ? "public, max-age=31536000, immutable"
                                                 : "no-cache");
                if (!file->policy.empty())
                    ctx.response.set("Content-Security-Policy",
                                     link_page_policy(*this, ctx.path, file->policy));
                ctx.response.body() = std::move(file->body);
            } else {
                failure(ctx, 404, "not_found", "There's nothing at that address.");
            }
        } else {
            failure(ctx, 405, "method_not_allowed", "That address only serves pages.");
        }
    } catch (const ApiError& e) {
        failure(ctx, e.status, e.code, e.message, e.extra);
    } catch (const std::exception& e) {
        std::cerr << "velmora-cloud: " << request.method_string() << " " << ctx.path << ": "
                  << e.what() << "\n";
        failure(ctx, 500, "internal",
                "Something went wrong on Velmora's servers. Try again in a few minutes.");
    }
    if (request.method() == http::verb::head)
        ctx.response.body().clear();
    ctx.response.prepare_payload();
    return std::move(ctx.response);
}

} // namespace cloud
