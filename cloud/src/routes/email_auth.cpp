// E-mail and password: making an account, signing in (with the second step when it is on) and
// signing out.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

// In seconds, like s.now(). It sets the end of both the pending sign-in in the store and its
// cookie, so the two run out together after 600 seconds.
constexpr std::int64_t two_factor_token_lifetime = 10 * 60;

// Returns quietly when sign-ups may go ahead and throws otherwise. The order picks the answer when
// several reasons hold: with offered_here false and mode "closed", the caller gets
// not_offered_here. A mode other than "closed" or "invite" counts as open.
void check_signups_open(Service& service, const std::string& invite_code) {
    const Config& c = service.config();
    if (!c.offered_here)
        throw ApiError(403, "not_offered_here", "Velmora accounts aren't open where you are yet.");
    if (c.signup_mode == "closed")
        throw ApiError(403, "signups_closed",
                       "Sign-ups are closed for now. Join the waitlist instead.");
    if (!c.signups_accepting)
        throw ApiError(403, "signups_full",
                       "Sign-ups are full for now. Join the waitlist instead.");
    // Invite codes belong to organizations, which this service doesn't keep yet: while sign-ups
    // are invite-only, no code can open them.
    if (c.signup_mode == "invite")
        throw ApiError(403, "signups_closed",
                       invite_code.empty()
                           ? "Sign-ups need an invite code right now. Join the waitlist instead."
                           : "That invite code didn't work. Join the waitlist instead.");
}

void sign_up(Context& ctx) {
    auto& s = ctx.service;
    json body = ctx.body();
    std::string name = trim(text_field(body, "name"));
    std::string email = checked_email(text_field(body, "email"));
    std::string password = text_field(body, "password");
    if (name.empty())
        throw ApiError(400, "INVALID_NAME", "Enter your name.");
    // Counted in bytes, not characters: 101 two-byte letters make 202 and are refused.
    if (name.size() > 200)
        throw ApiError(400, "INVALID_NAME", "That name is too long.");
    check_password(password);
    s.check_cookie_origin(ctx);
    // Comes after the input checks, so a mistyped form doesn't use up one of the 30 tries an hour,
    // and before the hashing and the store.
    s.limit("sign-up:" + ctx.remote, 30, 3600, "Too many new accounts from here. Try again later.");
    check_signups_open(s, trim(text_field(body, "inviteCode")));
    // There is no lookup beforehand: an empty result from create_user is what tells that the email
    // is taken.
    auto user = s.store().create_user(email, name, crypto::hash_password(password), false, s.now());
    if (!user)
        throw ApiError(422, "USER_ALREADY_EXISTS",
                       "There's already an account with this email. Sign in instead.");
    s.start_session(ctx, *user);
    ctx.json_answer(200, {{"user", user_json(*user)}});
}

void sign_in(Context& ctx) {
    auto& s = ctx.service;
    json body = ctx.body();
    std::string email = checked_email(text_field(body, "email"));
    std::string password = text_field(body, "password");
    if (password.empty())
        throw ApiError(400, "INVALID_PASSWORD", "Enter your password.");
    s.check_cookie_origin(ctx);
    const Limits& l = s.config().limits;
    // Two counts work side by side: this one slows guessing at one account from many addresses,
    // the next slows one address trying many emails.
    s.limit("sign-in:" + email, l.sign_in_per_minute, 60,
            "Too many sign-ins for this email. Wait a minute, then try again.");
    s.limit("sign-in-from:" + ctx.remote, l.sign_in_per_address_minute, 60,
            "Too many sign-ins from here. Wait a minute, then try again.");
    auto user = s.store().user_by_email(email);
    // An unknown email is still run through password_matches, with a blank User, and ends in the
    // same 401 as a wrong password. The !user test below must stay, so a blank User can never sign
    // in.
    bool ok = password_matches(user.value_or(User{}), password);
    if (!user || !ok)
        throw ApiError(401, "INVALID_EMAIL_OR_PASSWORD",
                       "That email and password don't match an account.");
    // Checked only after the password matched, so someone without it gets the plain 401 and
    // doesn't learn of the lock.
    if (user->locked_until > s.now())
        throw ApiError(403, "ACCOUNT_TEMPORARILY_LOCKED",
                       "Too many wrong codes. Wait 15 minutes, then sign in again.");
    if (user->two_factor) {
        std::string token = crypto::random_token();
        // No session starts here. The store gets only the token's hash, while the caller gets the
        // token itself, by cookie and in the answer.
        s.store().create_pending(crypto::sha256_hex(token), user->id,
                                 s.now() + two_factor_token_lifetime);
        s.set_cookie(ctx, "velmora_two_factor", token, "/api/auth/two-factor",
                     two_factor_token_lifetime);
        ctx.json_answer(200, {{"twoFactorRedirect", true}, {"twoFactorToken", token}});
        return;
    }
    s.start_session(ctx, *user);
    ctx.json_answer(200, {{"user", user_json(*user)}});
}

// Without a session there is nothing to revoke, but the cookie is still ended and the answer is
// still success, so signing out twice does no harm.
void sign_out(Context& ctx) {
    if (auto auth = ctx.maybe_auth())
        ctx.service.store().revoke_session(auth->session_id, ctx.service.now());
    ctx.service.end_session_cookie(ctx);
    ctx.json_answer(200, {{"success", true}});
}

} // namespace

void add_email_auth_routes(Router& router) {
    router.add("POST", "/api/auth/sign-up/email", sign_up);
    router.add("POST", "/api/auth/sign-in/email", sign_in);
    router.add("POST", "/api/auth/sign-out", sign_out);
}

} // namespace cloud
