#include "service.hpp"

#include "crypto.hpp"
#include "moderation_store.hpp"
#include "org_domains_store.hpp"
#include "objects_store.hpp"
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
    // The data folder is this account's alone (an older start may have made it readable).
    fs::permissions(config_.data_dir, fs::perms::owner_all, fs::perm_options::replace);
    database_ = db::open(config_.database);
    store_ = std::make_unique<Store>(*database_);
    objects_ = std::make_unique<Objects>(config_.objects_dir);
    // What a crash left half-way: objects synced but not yet in place, and files no writer holds.
    ObjectsStore records(*database_, *objects_);
    objects_->recover([&](const std::string& id) { return records.find_object(id).has_value(); });
    records.finish_removals();
    mailer_ = make_mailer(config_);
    secret_key_ = load_key(config_.secret_key_file);
    add_all_routes(router_);
    if (database_->kind() == "postgresql")
        listener_ = db::listen_postgresql(config_.database, "velmora_sync",
                                          [this](const std::string& owner) { notices_.changed(owner); });
}

Service::~Service() {
    listener_.reset(); // its thread calls into notices_
}

void Service::sync_changed(db::Connection& c, const std::string& owner) {
    if (listener_)
        c.query("SELECT pg_notify('velmora_sync', $1)", {owner});
    else
        notices_.changed(owner);
}

std::int64_t Service::now() const {
    if (fixed_clock_.load() != 0)
        return fixed_clock_.load() + clock_shift_.load();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() +
           clock_shift_.load();
}

namespace {

// "127.0.0.1:8787", "localhost", "[::1]:80": a Host header that names this machine.
bool loopback_authority(const std::string& host) {
    std::string name = host;
    std::string port;
    if (host.starts_with("[")) {
        std::size_t end = host.find(']');
        if (end == std::string::npos)
            return false;
        name = host.substr(0, end + 1);
        if (end + 1 < host.size()) {
            if (host[end + 1] != ':')
                return false;
            port = host.substr(end + 2);
        }
    } else if (std::size_t colon = host.find(':'); colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (port.empty())
            return false;
    }
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (name == "localhost" || name == "[::1]")
        return true;
    return name.starts_with("127.") && name.find_first_not_of("0123456789.") == std::string::npos;
}

} // namespace

std::string Service::origin(const Context& ctx) const {
    if (!config_.public_origin.empty())
        return config_.public_origin;
    // Only on loopback (elsewhere a public origin is required): the Host header, as long as it
    // names this machine, so a forged one never makes an address the service hands out.
    std::string host = ctx.header("Host");
    if (!loopback_authority(host))
        throw ApiError(400, "bad_host", "That request isn't addressed to this service.");
    return std::string(config_.tls() ? "https://" : "http://") + host;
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
    // An operator viewing as someone reads; only ending the view (or signing out of it) writes.
    if (session->kind == "impersonation" && !safe_method(ctx.request.method()) &&
        ctx.path != "/v1/impersonation/end" && ctx.path != "/api/auth/sign-out")
        throw ApiError(403, "impersonation_forbidden",
                       "Viewing as this user doesn't allow that. Stop viewing as them first.");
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

namespace {

bool answers_with_cookie(const Service& service, const Context& ctx) {
    return !service.from_program(ctx) && ctx.header("Origin") != "app://localhost";
}

} // namespace

void Service::check_cookie_origin(const Context& ctx) const {
    // A provider's return to the service is a plain navigation, checked by its state instead.
    if (safe_method(ctx.request.method()) || !answers_with_cookie(*this, ctx))
        return;
    if (ctx.header("Origin") != origin(ctx))
        throw ApiError(403, "bad_origin", "That request didn't come from Velmora's own pages.");
}

std::string Service::start_session(Context& ctx, const User& user) {
    check_cookie_origin(ctx);
    if (ModerationStore(*database_).closed(user.id))
        throw ApiError(403, "account_closed",
                       "This account is closed. Write to us if you think that's a mistake.");
    std::string token = crypto::random_token();
    store_->create_session(user.id, crypto::sha256_hex(token), "user", "", now(), session_lifetime);
    // Only an address the person has shown is theirs lets them into an organization by domain.
    if (user.email_verified)
        join_by_domain(*database_, user.id, user.email, now());
    if (!answers_with_cookie(*this, ctx))
        ctx.response.set("set-auth-token", token);
    else
        set_cookie(ctx, "velmora_session", token, "/", session_lifetime);
    return token;
}

void Service::end_session_cookie(Context& ctx) {
    set_cookie(ctx, "velmora_session", "", "/", 0);
}

void Service::set_cookie(Context& ctx, const std::string& name, const std::string& value,
                         const std::string& path, std::int64_t max_age) const {
    bool secure = config_.tls() || origin(ctx).starts_with("https://");
    ctx.response.insert(http::field::set_cookie,
                        name + "=" + value + "; Path=" + path +
                            "; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(max_age) +
                            (secure ? "; Secure" : ""));
}

std::string Service::cookie(const Context& ctx, const std::string& name) {
    return cookie_value(ctx.header("Cookie"), name);
}

void Service::limit(const std::string& key, std::int64_t limit, std::int64_t window,
                    const std::string& message) {
    if (store_->hit(key, window, now()) > limit)
        throw ApiError(429, "rate_limited", message);
}

} // namespace cloud
