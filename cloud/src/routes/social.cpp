// Sign-in through a provider (OAuth 2.0 authorization code with PKCE toward the provider), for
// web pages (back to their own address with a cookie) and for the program (back through the
// landing page "/app-sign-in" with a one-time code that only the holder of the program's PKCE
// verifier can redeem, within 5 minutes).
//
// Both roads start and end in one browser (the program opens the start page in the system
// browser), so every start ties its state to that browser with a cookie, and a return to the
// callback is taken only with it: a link to the callback carrying someone else's state, visited
// from another site, signs nobody in.
#include "crypto.hpp"
#include "http_client.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"

#include <algorithm>

namespace cloud {

namespace {

constexpr std::int64_t state_lifetime = 10 * 60;
constexpr std::int64_t app_code_lifetime = 5 * 60;
constexpr const char* landing = "/app-sign-in";
constexpr const char* failed_sign_in = "That sign-in didn't work. Try again, or use your email.";
constexpr const char* state_cookie = "velmora_sign_in";
constexpr const char* callback_path = "/api/auth/callback/";

// The cookie's value for a state: keyed, so a state alone never tells it.
std::string state_binding(Service& s, const std::string& state) {
    return crypto::hmac_sha256_hex(s.secret_key(), "sign-in state " + state);
}

const Provider* find_provider(Service& s, const std::string& name) {
    for (const auto& p : s.config().providers)
        if (p.name == name)
            return &p;
    return nullptr;
}

std::string with_query(const std::string& url, const std::string& fields) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + fields;
}

std::string error_fields(const std::string& error, const std::string& description) {
    return "error=" + url_encode(error) + "&error_description=" + url_encode(description);
}

// A return address must lie on the service's own origin: a path, or a full address on it.
std::string own_address(Context& ctx, const std::string& url, const std::string& fallback) {
    if (url.empty())
        return fallback;
    std::string origin = ctx.service.origin(ctx);
    bool path = url.starts_with("/") && !url.starts_with("//") && !url.starts_with("/\\");
    bool same = url == origin || url.starts_with(origin + "/") || url.starts_with(origin + "?");
    // Browsers drop tabs and line ends from addresses, so "/\t/host" would leave the site.
    bool blank = std::any_of(url.begin(), url.end(), [](unsigned char c) {
        return c <= ' ' || c == 0x7f || c == '\\';
    });
    if ((!path && !same) || blank)
        throw ApiError(400, "invalid_callback", "That return address isn't on Velmora's site.");
    return url;
}

std::string authorize_url(Context& ctx, const Provider& p, const std::string& challenge,
                          const std::string& callback, const std::string& error_callback) {
    auto& s = ctx.service;
    std::string state = crypto::random_token();
    std::string verifier = crypto::random_token();
    s.store().put_oauth_state(crypto::sha256_hex(state),
                              {p.name, crypto::seal(s.secret_key(), verifier), challenge, callback,
                               error_callback, s.now() + state_lifetime});
    s.set_cookie(ctx, state_cookie, state_binding(s, state), callback_path, state_lifetime);
    std::string redirect = s.origin(ctx) + callback_path + url_encode(p.name);
    return with_query(p.authorize_url,
                      "response_type=code&client_id=" + url_encode(p.client_id) +
                          "&redirect_uri=" + url_encode(redirect) +
                          "&scope=" + url_encode(p.scope) + "&state=" + url_encode(state) +
                          "&code_challenge=" + crypto::base64url(crypto::sha256(verifier)) +
                          "&code_challenge_method=S256");
}

void app_start(Context& ctx) {
    std::string name = ctx.query_value("provider").value_or("");
    std::string challenge = ctx.query_value("challenge").value_or("");
    const Provider* provider = find_provider(ctx.service, name);
    if (!provider) {
        ctx.redirect(std::string(landing) + "?" +
                     error_fields("unknown_provider", "That way of signing in isn't offered."));
        return;
    }
    if (challenge.size() != 43 ||
        challenge.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
            std::string::npos) {
        ctx.redirect(std::string(landing) + "?" + error_fields("invalid_request", failed_sign_in));
        return;
    }
    ctx.service.limit("oauth-start:" + ctx.remote, 60, 60);
    ctx.redirect(authorize_url(ctx, *provider, challenge, landing, landing));
}

void web_start(Context& ctx) {
    json body = ctx.body();
    const Provider* provider = find_provider(ctx.service, text_field(body, "provider"));
    if (!provider)
        throw ApiError(404, "unknown_provider", "That way of signing in isn't offered.");
    std::string callback = own_address(ctx, text_field(body, "callbackURL"), "/");
    std::string error_callback =
        own_address(ctx, text_field(body, "errorCallbackURL"), "/?signin=error");
    ctx.service.limit("oauth-start:" + ctx.remote, 60, 60);
    ctx.json_answer(200, {{"url", authorize_url(ctx, *provider, "", callback, error_callback)},
                          {"redirect", true}});
}

struct Failure {
    std::string error, description;
};

// Finds or makes the account for the provider's answer.
User account_for(Service& s, const std::string& provider, const json& info) {
    // Providers answer in their own shapes: a field of another type than expected counts as
    // missing (an "id" may be a number).
    std::string subject = text_field(info, "sub");
    if (subject.empty()) {
        auto id = info.find("id");
        if (id != info.end() && id->is_string())
            subject = id->get<std::string>();
        else if (id != info.end() && id->is_number_integer())
            subject = id->dump();
    }
    std::string email = lower(text_field(info, "email"));
    auto verified_field = info.find("email_verified");
    bool verified = verified_field != info.end() && verified_field->is_boolean() &&
                    verified_field->get<bool>();
    if (subject.empty() || email.find('@') == std::string::npos)
        throw Failure{"invalid_userinfo", failed_sign_in};
    if (auto linked = s.store().linked_user(provider, subject))
        if (auto user = s.store().user_by_id(*linked))
            return *user;
    if (auto existing = s.store().user_by_email(email)) {
        if (!existing->email_verified)
            throw Failure{"account_not_linked",
                          "There's already an account with this email, but the email isn't "
                          "confirmed yet. Sign in with your password and confirm your email. After "
                          "that, you can sign in this way too."};
        if (!verified)
            throw Failure{"email_not_verified", failed_sign_in};
        s.store().link_account(provider, subject, existing->id);
        return *existing;
    }
    const Config& c = s.config();
    if (!c.offered_here)
        throw Failure{"not_offered_here", "Velmora accounts aren't open where you are yet."};
    if (c.signup_mode != "open" || !c.signups_accepting)
        throw Failure{c.signup_mode == "open" ? "signups_full" : "signups_closed",
                      "Sign-ups are closed for now. Join the waitlist instead."};
    std::string name = trim(text_field(info, "name"));
    auto user = s.store().create_user(email, name.empty() ? email.substr(0, email.find('@')) : name,
                                      "", verified, s.now());
    if (!user)
        throw Failure{"account_not_linked", failed_sign_in};
    s.store().link_account(provider, subject, user->id);
    return *user;
}

void callback(Context& ctx) {
    auto& s = ctx.service;
    std::string given = ctx.query_value("state").value_or("");
    // Checked before the state is taken, so a stray visit doesn't use up a sign-in under way
    // in this browser; the cookie stays for that one.
    if (given.empty() ||
        !crypto::equal(Service::cookie(ctx, state_cookie), state_binding(s, given))) {
        ctx.redirect(std::string(landing) + "?" +
                     error_fields("invalid_state",
                                  "That sign-in wasn't started in this browser. Try again."));
        return;
    }
    s.set_cookie(ctx, state_cookie, "", callback_path, 0);
    auto state = s.store().take_oauth_state(crypto::sha256_hex(given));
    if (!state || state->expires_at <= s.now() || state->provider != ctx.param("provider")) {
        ctx.redirect(std::string(landing) + "?" +
                     error_fields("invalid_state", "That sign-in took too long. Try again."));
        return;
    }
    bool app = !state->app_challenge.empty();
    auto fail = [&](const Failure& f) {
        ctx.redirect(with_query(state->error_callback_url, error_fields(f.error, f.description)));
    };
    const Provider* provider = find_provider(s, state->provider);
    if (auto error = ctx.query_value("error")) {
        fail({*error, ctx.query_value("error_description").value_or("")});
        return;
    }
    std::string code = ctx.query_value("code").value_or("");
    auto verifier = crypto::open(s.secret_key(), state->verifier);
    if (!provider || code.empty() || !verifier) {
        fail({"invalid_request", failed_sign_in});
        return;
    }
    try {
        auto token_answer =
            post_form(provider->token_url,
                      {{"grant_type", "authorization_code"},
                       {"code", code},
                       {"redirect_uri", s.origin(ctx) + callback_path + url_encode(provider->name)},
                       {"client_id", provider->client_id},
                       {"client_secret", provider->client_secret},
                       {"code_verifier", *verifier}});
        json tokens = parse_json(token_answer.body);
        std::string access_token = tokens.is_object() ? text_field(tokens, "access_token") : "";
        if (token_answer.status != 200 || access_token.empty())
            throw Failure{"token_exchange_failed", failed_sign_in};
        auto info_answer = get_with_bearer(provider->userinfo_url, access_token);
        json info = parse_json(info_answer.body);
        if (info_answer.status != 200 || !info.is_object())
            throw Failure{"invalid_userinfo", failed_sign_in};
        User user = account_for(s, provider->name, info);
        if (app) {
            std::string one_time = crypto::random_token();
            s.store().put_app_code(crypto::sha256_hex(one_time),
                                   {user.id, state->app_challenge, s.now() + app_code_lifetime});
            ctx.redirect(std::string(landing) + "?code=" + url_encode(one_time));
        } else {
            s.start_session(ctx, user);
            ctx.redirect(state->callback_url);
        }
    } catch (const Failure& f) {
        fail(f);
    } catch (const std::runtime_error&) {
        fail({"provider_unreachable", failed_sign_in});
    }
}

void redeem(Context& ctx) {
    auto& s = ctx.service;
    json body = ctx.body();
    std::string code = text_field(body, "code");
    std::string verifier = text_field(body, "verifier");
    s.limit("redeem:" + ctx.remote, 30, 60);
    // The code is used up by this try whatever its outcome, so it can't be guessed at.
    auto taken =
        code.empty() ? std::nullopt : s.store().take_app_code(crypto::sha256_hex(code), s.now());
    if (!taken || taken->expires_at <= s.now())
        throw ApiError(400, "invalid_code",
                       "That sign-in took too long or was used already. Try again.");
    if (!crypto::equal(crypto::base64url(crypto::sha256(verifier)), taken->challenge))
        throw ApiError(400, "invalid_verifier", failed_sign_in);
    auto user = s.store().user_by_id(taken->user_id);
    if (!user)
        throw ApiError(400, "invalid_code", failed_sign_in);
    s.start_session(ctx, *user);
    ctx.json_answer(200, {{"user", user_json(*user)}});
}

} // namespace

void add_social_routes(Router& router) {
    router.add("GET", "/api/auth/app-sign-in/start", app_start);
    router.add("POST", "/api/auth/app-sign-in/redeem", redeem);
    router.add("POST", "/api/auth/sign-in/social", web_start);
    router.add("GET", "/api/auth/callback/{provider}", callback);
}

} // namespace cloud
