#pragma once
// The running service: its settings, store, objects, mail and route table, shared by the request
// threads. Holds no per-user state of its own; everything lives in the store.

#include "config.hpp"
#include "http/api.hpp"
#include "http/notices.hpp"
#include "http/router.hpp"
#include "mail.hpp"
#include "objects.hpp"
#include "store.hpp"
#include "web_files.hpp"

#include <atomic>
#include <memory>

namespace cloud {

constexpr std::int64_t session_lifetime = 30 * 24 * 3600;
// A bearer token older than this is replaced on its next use (sent back in `set-auth-token`).
constexpr std::int64_t session_rotate_after = 7 * 24 * 3600;
// How long a replaced token keeps working, for requests already under way.
constexpr std::int64_t session_rotate_grace = 60;
// Two-step changes need a sign-in younger than this.
constexpr std::int64_t session_fresh_for = 24 * 3600;

class Service {
  public:
    explicit Service(Config config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const Config& config() const { return config_; }
    Store& store() { return *store_; }
    db::Database& database() { return *database_; }
    Objects& objects() { return *objects_; }
    Mailer* mailer() { return mailer_.get(); }
    const std::string& secret_key() const { return secret_key_; }
    const Router& router() const { return router_; }
    WebFiles& web() { return web_; }
    // The sockets that hear about sync writes in this process.
    Notices& notices() { return notices_; }
    // Says "changed" to every socket, in every process, whose user sees the space `owner`.
    // Inside a write's transaction (`c`), the notice goes out only if it commits.
    void sync_changed(db::Connection& c, const std::string& owner);

    // Seconds since the epoch; tests may shift it.
    std::int64_t now() const;
    void shift_clock(std::int64_t seconds) { clock_shift_ += seconds; }
    void fix_clock(std::int64_t seconds) { fixed_clock_ = seconds; }

    // The origin people reach the service at, for links and for checking Origin headers.
    std::string origin(const Context& ctx) const;

    // Answers one request. The server calls answer() on a request thread and sends `file`'s bytes
    // after the headers; handle() reads them into the body (for small answers and tests).
    struct Answer {
        Response response;
        std::optional<FileRange> file;
    };
    Answer answer(const Request& request, const std::string& remote);
    // The most the body of a request with this head may hold.
    std::size_t body_limit(const http::request_header<>& head) const;
    Response handle(const Request& request, const std::string& remote);

    // A request on a stream route, whose body goes to a sink as it arrives.
    struct Streamed {
        Request request; // the headers; the body stays empty
        std::unique_ptr<Context> ctx;
        std::unique_ptr<BodySink> sink; // none once refused or failed: ctx->response answers
    };
    // Checks the headers of a request on a stream route; nullptr for any other request.
    std::unique_ptr<Streamed> begin_stream(Request head, const std::string& remote);
    // Hands body bytes to the sink; a failure drops the sink and turns the answer into it.
    void stream_write(Streamed& streamed, const char* data, std::size_t size);
    // After the last byte: the sink's answer (or the failure's).
    Answer end_stream(Streamed& streamed);

    // Sessions.
    std::optional<Auth> authenticate(Context& ctx);
    // Starts a session for `user` and hands its token to the caller: the program gets it in
    // `set-auth-token`, a web page as an HttpOnly cookie. Answers the token.
    std::string start_session(Context& ctx, const User& user);
    void end_session_cookie(Context& ctx);
    // Sets an HttpOnly, SameSite=Lax cookie (Secure when people reach the service over https);
    // a `max_age` of 0 clears it.
    void set_cookie(Context& ctx, const std::string& name, const std::string& value,
                    const std::string& path, std::int64_t max_age) const;
    // The value of the request's cookie `name`; empty when it has none.
    static std::string cookie(const Context& ctx, const std::string& name);
    // A request that would be answered with a session cookie must come from the service's own
    // pages (403 otherwise), so another site can't sign a browser into an account of its choice.
    void check_cookie_origin(const Context& ctx) const;
    bool from_program(const Context& ctx) const;

    // Counts a hit and refuses with 429 past `limit` within `window` seconds.
    void limit(const std::string& key, std::int64_t limit, std::int64_t window,
               const std::string& message = "Too many tries. Wait a moment, then try again.");

  private:
    Config config_;
    std::unique_ptr<db::Database> database_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<Objects> objects_;
    std::unique_ptr<Mailer> mailer_;
    std::string secret_key_;
    Router router_;
    WebFiles web_;
    Notices notices_;
    std::unique_ptr<db::Listener> listener_; // PostgreSQL: notices from every process
    std::atomic<std::int64_t> clock_shift_{0};
    std::atomic<std::int64_t> fixed_clock_{0};
};

} // namespace cloud
