// Two-step sign-in: turning it on and off, backup codes, and the second step of a password
// sign-in, with its limits (429 for bursts, a fresh code after too many tries on one sign-in,
// and a 15-minute lock after too many wrong codes).
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

constexpr std::size_t backup_code_count = 10;
// In seconds, the span over which wrong_code counts one user's wrong codes; how long the lock then
// lasts comes from `lock_seconds` in the limits.
constexpr std::int64_t failure_window = 15 * 60;

// Brings a typed code back to the form new_backup_codes hashed: "abcde-fgh23" becomes
// "ABCDEFGH23". Input with no letter or digit comes out empty, which verify_backup_code refuses
// without a lookup.
std::string normal_backup_code(const std::string& code) {
    std::string out;
    for (unsigned char c : code)
        if (std::isalnum(c))
            out += static_cast<char>(std::toupper(c));
    return out;
}

// Answers the readable codes, which exist only in this return value, since the store is given
// hashes. The hash covers the ten characters without the dash and is tied to the user by the
// "backup:" prefix; verify_backup_code has to build it the same way. The alphabet leaves out I, O,
// 0 and 1, which are easily misread.
std::vector<std::string> new_backup_codes(Service& s, const std::string& user) {
    std::vector<std::string> codes, hashes;
    for (std::size_t i = 0; i < backup_code_count; ++i) {
        std::string raw = crypto::random_text(10, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
        codes.push_back(raw.substr(0, 5) + "-" + raw.substr(5));
        hashes.push_back(code_hash(s, "backup:" + user, raw));
    }
    s.store().replace_backup_codes(user, hashes);
    return codes;
}

// The limit is counted before the password is compared, so right and wrong tries both use it up,
// and enable, disable and generate_backup_codes share it for one user.
void check_password_for(Context& ctx, const User& user, const json& body) {
    ctx.service.limit("password:" + user.id, 10, 60,
                      "Too many tries at once. Wait a minute, then try again.");
    if (!password_matches(user, text_field(body, "password")))
        throw ApiError(400, "INVALID_PASSWORD", "That password isn't right.");
}

// The two-factor token of a password sign-in: the program sends it in a header, a page has it as
// a cookie.
std::string two_factor_token(const Context& ctx) {
    std::string token = ctx.header("X-Velmora-Two-Factor");
    if (!token.empty())
        return token;
    std::string cookies = ctx.header("Cookie");
    std::size_t at = cookies.find("velmora_two_factor=");
    if (at == std::string::npos)
        return "";
    // 19 is the length of "velmora_two_factor=". With the name at 5 and the next ";" at 27, the
    // value is the 27 - 5 - 19 = 3 characters from 24; with no ";" it runs to the end.
    std::size_t end = cookies.find(';', at);
    return cookies.substr(at + 19, end == std::string::npos ? std::string::npos : end - at - 19);
}

// Only prepares the change: the sealed secret is stored as pending, and sign-in stays as it was
// until verify_totp gets a code made from it. The backup codes are already replaced here, and the
// answer is where the caller sees the secret and the codes in readable form.
void enable(Context& ctx) {
    ctx.owner_only();
    User user = ctx.user();
    json body = ctx.body();
    require_fresh(ctx);
    check_password_for(ctx, user, body);
    if (user.two_factor)
        throw ApiError(400, "TOTP_ALREADY_ENABLED", "Two-step sign-in is already on.");
    auto& s = ctx.service;
    std::string secret = crypto::random_bytes(20);
    s.store().set_totp_pending(user.id, crypto::seal(s.secret_key(), secret));
    auto codes = new_backup_codes(s, user.id);
    std::string uri = "otpauth://totp/Velmora:" + url_encode(user.email) +
                      "?secret=" + crypto::base32(secret) +
                      "&issuer=Velmora&algorithm=SHA1&digits=6&period=30";
    ctx.json_answer(200, {{"totpURI", uri}, {"backupCodes", codes}});
}

void disable(Context& ctx) {
    ctx.owner_only();
    User user = ctx.user();
    json body = ctx.body();
    require_fresh(ctx);
    check_password_for(ctx, user, body);
    ctx.service.store().disable_totp(user.id);
    ctx.json_answer(200, {{"status", true}});
}

// The password is checked before the on/off state, so a wrong password gets the same answer in
// either state.
void generate_backup_codes(Context& ctx) {
    ctx.owner_only();
    User user = ctx.user();
    json body = ctx.body();
    require_fresh(ctx);
    check_password_for(ctx, user, body);
    if (!user.two_factor)
        throw ApiError(400, "TOTP_NOT_ENABLED", "Two-step sign-in is off.");
    ctx.json_answer(200,
                    {{"status", true}, {"backupCodes", new_backup_codes(ctx.service, user.id)}});
}

// The checks before a second-step code is looked at; answers the account.
User second_step_account(Context& ctx, const std::string& token) {
    auto& s = ctx.service;
    const Limits& l = s.config().limits;
    auto pending =
        token.empty() ? std::nullopt : s.store().try_pending(crypto::sha256_hex(token), s.now());
    if (!pending)
        throw ApiError(401, "INVALID_TWO_FACTOR_COOKIE", "That took too long. Sign in again.");
    const auto& [user_id, tries] = *pending;
    // The limit is kept per user, so it has to wait until the token has named one. The confirming
    // half of verify_totp uses the same key and so draws on the same allowance.
    s.limit("two-factor:" + user_id, l.two_factor_burst, l.two_factor_window,
            "Too many tries at once. Wait 10 seconds, then try again.");
    auto user = s.store().user_by_id(user_id);
    if (!user)
        throw ApiError(401, "INVALID_TWO_FACTOR_COOKIE", "That took too long. Sign in again.");
    if (user->locked_until > s.now())
        throw ApiError(403, "ACCOUNT_TEMPORARILY_LOCKED",
                       "Too many wrong codes. Wait 15 minutes, then sign in again.");
    // The comparison is strict: with a limit of 5, a count of 5 still goes on and 6 drops the
    // pending sign-in, after which the token finds nothing and the password step has to be done
    // again.
    if (tries > l.two_factor_token_tries) {
        s.store().delete_pending(crypto::sha256_hex(token));
        throw ApiError(401, "TOO_MANY_ATTEMPTS_REQUEST_NEW_CODE", "Too many tries. Sign in again.");
    }
    return *user;
}

// Ends in a throw on each path, so callers need no return after it. Authenticator and backup codes
// add to one count per user; when it reaches `two_factor_lock_after`, the account is locked and
// the count cleared, so counting starts afresh after the lock. Below that, the caller's own code
// and message are sent.
[[noreturn]] void wrong_code(Context& ctx, const User& user, const char* code,
                             const char* message) {
    auto& s = ctx.service;
    const Limits& l = s.config().limits;
    if (s.store().hit("two-factor-wrong:" + user.id, failure_window, s.now()) >=
        l.two_factor_lock_after) {
        s.store().lock_user(user.id, s.now() + l.lock_seconds);
        s.store().clear_hits("two-factor-wrong:" + user.id);
        throw ApiError(403, "ACCOUNT_TEMPORARILY_LOCKED",
                       "Too many wrong codes. Wait 15 minutes, then sign in again.");
    }
    throw ApiError(401, code, message);
}

void finish_sign_in(Context& ctx, const User& user, const std::string& token) {
    auto& s = ctx.service;
    // Dropped before the session starts, so the token can't begin a second sign-in even if a later
    // step throws.
    s.store().delete_pending(crypto::sha256_hex(token));
    s.start_session(ctx, user);
    // `insert` adds a header, where `set` would replace any Set-Cookie already on the response. A
    // browser drops the cookie only if the path matches the one it was stored with.
    ctx.response.insert(http::field::set_cookie,
                        "velmora_two_factor=; Path=/api/auth/two-factor; HttpOnly; SameSite=Lax; "
                        "Max-Age=0");
    ctx.json_answer(200, {{"user", user_json(*s.store().user_by_id(user.id))}});
}

void verify_totp(Context& ctx) {
    auto& s = ctx.service;
    std::string code;
    for (char c : text_field(ctx.body(), "code"))
        if (!std::isspace(static_cast<unsigned char>(c)))
            code += c;
    std::string token = two_factor_token(ctx);
    // A token means a second step, even for a caller who is also signed in. With neither token nor
    // session, second_step_account gets the empty token and answers 401.
    if (!token.empty() || !ctx.maybe_auth()) {
        User user = second_step_account(ctx, token);
        auto secret = crypto::open(s.secret_key(), user.totp_secret);
        // A secret that can't be opened gives no step and is treated as a wrong code.
        auto step = secret ? crypto::totp_match(*secret, code, s.now()) : std::nullopt;
        // A code counts once: a step already used (or an older one) is refused.
        if (!step || !s.store().use_totp_step(user.id, *step))
            wrong_code(ctx, user, "INVALID_CODE",
                       "That code didn't work. Type the one your authenticator app shows now.");
        finish_sign_in(ctx, user, token);
        return;
    }
    // Signed in: this confirms turning two-step sign-in on.
    ctx.owner_only();
    User user = ctx.user();
    const Limits& l = s.config().limits;
    s.limit("two-factor:" + user.id, l.two_factor_burst, l.two_factor_window,
            "Too many tries at once. Wait 10 seconds, then try again.");
    if (user.totp_pending.empty())
        throw ApiError(400, user.two_factor ? "TOTP_ALREADY_ENABLED" : "TOTP_NOT_ENABLED",
                       user.two_factor ? "Two-step sign-in is already on."
                                       : "Turn on two-step sign-in first.");
    auto secret = crypto::open(s.secret_key(), user.totp_pending);
    auto step = secret ? crypto::totp_match(*secret, code, s.now()) : std::nullopt;
    // Unlike the sign-in half, a wrong code here doesn't count towards the account lock; only the
    // burst limit above holds it back.
    if (!step)
        throw ApiError(400, "INVALID_CODE",
                       "That code didn't work. Type the one your authenticator app shows now.");
    s.store().enable_totp(user.id);
    // Spends the confirming code as well, so it can't be used again for a sign-in while it is
    // still current.
    s.store().use_totp_step(user.id, *step);
    ctx.json_answer(200, {{"status", true}});
}

void verify_backup_code(Context& ctx) {
    auto& s = ctx.service;
    std::string code = normal_backup_code(text_field(ctx.body(), "code"));
    std::string token = two_factor_token(ctx);
    // There is no signed-in branch here: a backup code is taken only with a pending password
    // sign-in.
    User user = second_step_account(ctx, token);
    if (code.empty() ||
        !s.store().use_backup_code(user.id, code_hash(s, "backup:" + user.id, code), s.now()))
        wrong_code(ctx, user, "INVALID_BACKUP_CODE",
                   "That backup code didn't work. Each backup code works only once, so check it "
                   "or try another.");
    finish_sign_in(ctx, user, token);
}

} // namespace

void add_two_factor_routes(Router& router) {
    router.add("POST", "/api/auth/two-factor/enable", enable);
    router.add("POST", "/api/auth/two-factor/disable", disable);
    router.add("POST", "/api/auth/two-factor/generate-backup-codes", generate_backup_codes);
    router.add("POST", "/api/auth/two-factor/verify-totp", verify_totp);
    router.add("POST", "/api/auth/two-factor/verify-backup-code", verify_backup_code);
}

} // namespace cloud
