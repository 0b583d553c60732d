#include "service.hpp"

#include "crypto.hpp"
#include "routes/routes.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace cloud {
namespace fs = std::filesystem;

namespace {

// Reads the key that seals stored secrets, making it on first start. Processes that share a
// database must share this file too.
std::string load_key(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::string key = crypto::random_bytes(32);
        std::string part = crypto::hex(key);
        bool ok = ::write(fd, part.data(), part.size()) == static_cast<ssize_t>(part.size()) &&
                  ::fsync(fd) == 0;
        ::close(fd);
        if (!ok)
            throw std::runtime_error("Couldn't write the key file " + path);
        return key;
    }
    if (errno != EEXIST)
        throw std::runtime_error("Couldn't make the key file " + path + ": " +
                                 std::strerror(errno));
    std::string text;
    for (int attempt = 0; attempt < 50 && text.size() < 64; ++attempt) {
        std::ifstream in(path);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        if (text.size() < 64)
            ::usleep(20000); // another process is writing it right now
    }
    if (text.size() < 64)
        throw std::runtime_error("The key file " + path + " is damaged.");
    std::string key;
    for (std::size_t i = 0; i < 64; i += 2)
        key += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return key;
}

std::string cookie_value(const std::string& cookies, const std::string& name) {
    std::size_t at = 0;
    while (at < cookies.size()) {
        std::size_t end = cookies.find(';', at);
        if (end == std::string::npos)
            end = cookies.size();
        std::string pair = cookies.substr(at, end - at);
        std::size_t start = pair.find_first_not_of(' ');
        if (start != std::string::npos) {
            pair = pair.substr(start);
            if (pair.starts_with(name + "="))
                return pair.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return "";
}

bool safe_method(http::verb method) {
    return method == http::verb::get || method == http::verb::head || method == http::verb::options;
}

} // namespace

Service::Service(Config config) : config_(std::move(config)), web_(config_.web_dir) {
    crypto::init();
    fs::create_directories(config_.data_dir);
    database_ = db::open(config_.database);
    store_ = std::make_unique<Store>(*database_);
    objects_ = std::make_unique<Objects>(config_.objects_dir);
    mailer_ = make_mailer(config_);
    secret_key_ = load_key(config_.secret_key_file);
    add_all_routes(router_);
}

std::int64_t Service::now() const {
    if (fixed_clock_.load() != 0)
        return fixed_clock_.load() + clock_shift_.load();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() +
           clock_shift_.load();
}

std::string Service::origin(const Context& ctx) const {
    if (!config_.public_origin.empty())
        return config_.public_origin;
    return std::string(config_.tls() ? "https://" : "http://") + ctx.header("Host");
}

bool Service::from_program(const Context& ctx) const {
    return !ctx.header("X-Velmora-Version").empty() ||
           ctx.header("Authorization").starts_with("Bearer ");
}

std::optional<Auth> Service::authenticate(Context& ctx) {
    std::string token;
    bool via_cookie = false;
    std::string authorization = ctx.header("Authorization");
    if (authorization.starts_with("Bearer "))
        token = authorization.substr(7);
    else {
        token = cookie_value(ctx.header("Cookie"), "velmora_session");
        via_cookie = !token.empty();
    }
    if (token.empty() || token.size() > 200)
        return std::nullopt;
    auto session = store_->session_by_hash(crypto::sha256_hex(token));
    std::int64_t t = now();
    if (!session || session->revoked_at || session->expires_at <= t)
        return std::nullopt;
    // A page's own session only writes from the service's own pages.
    if (via_cookie && !safe_method(ctx.request.method()) && ctx.header("Origin") != origin(ctx))
        throw ApiError(403, "bad_origin", "That request didn't come from Velmora's own pages.");
    Auth auth{session->user_id,     session->id,         session->kind,
              session->operator_id, session->created_at, via_cookie};
    // Long-lived program tokens are replaced as they are used; the old one fades out shortly.
    // (A token already replaced, in its last minute, isn't replaced again.)
    if (!via_cookie && session->kind == "user" && t - session->created_at > session_rotate_after &&
        session->expires_at > t + session_rotate_grace) {
        std::string fresh = crypto::random_token();
        Session next = store_->create_session(session->user_id, crypto::sha256_hex(fresh), "user",
                                              "", t, session_lifetime);
        database_->query("UPDATE sessions SET expires_at = $2 WHERE id = $1 AND expires_at > $2",
                         {session->id, t + session_rotate_grace});
        ctx.response.set("set-auth-token", fresh);
        auth.session_id = next.id;
        auth.created_at = session->created_at; // rotation doesn't make a sign-in fresh
    }
    return auth;
}

std::string Service::start_session(Context& ctx, const User& user) {
    std::string token = crypto::random_token();
    store_->create_session(user.id, crypto::sha256_hex(token), "user", "", now(), session_lifetime);
    if (from_program(ctx) || ctx.header("Origin") == "app://localhost")
        ctx.response.set("set-auth-token", token);
    else {
        bool secure = config_.tls() || origin(ctx).starts_with("https://");
        ctx.response.insert(http::field::set_cookie,
                            "velmora_session=" + token +
                                "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
                                std::to_string(session_lifetime) + (secure ? "; Secure" : ""));
    }
    return token;
}

void Service::end_session_cookie(Context& ctx) {
    bool secure = config_.tls() || origin(ctx).starts_with("https://");
    ctx.response.insert(http::field::set_cookie,
                        std::string("velmora_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0") +
                            (secure ? "; Secure" : ""));
}

void Service::limit(const std::string& key, std::int64_t limit, std::int64_t window,
                    const std::string& message) {
    if (store_->hit(key, window, now()) > limit)
        throw ApiError(429, "rate_limited", message);
}

} // namespace cloud
