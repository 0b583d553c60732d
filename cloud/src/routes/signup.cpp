// What the sign-in dialog asks before it shows: the providers, whether sign-ups are open, and the
// waitlist.
#include "routes/common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

// An empty provider list answers with an empty array, not an error. Only the names are given out,
// which web_start and app_start take back as "provider".
void options(Context& ctx) {
    json social = json::array();
    for (const auto& provider : ctx.service.config().providers)
        social.push_back(provider.name);
    ctx.json_answer(200, {{"social", social}});
}

void signups(Context& ctx) {
    const Config& c = ctx.service.config();
    ctx.json_answer(200, {{"mode", c.signup_mode},
                          {"accepting", c.signups_accepting && c.signup_mode != "closed"},
                          {"places", c.signup_places},
                          {"offeredHere", c.offered_here}});
}

void waitlist(Context& ctx) {
    auto& s = ctx.service;
    json body = ctx.body();
    std::string email = checked_email(text_field(body, "email"));
    // Both texts are cut to 32 bytes rather than refused. An empty platform is stored as "web", an
    // empty language as it is.
    std::string platform = text_field(body, "platform").substr(0, 32);
    std::string language = text_field(body, "language").substr(0, 32);
    // Counted per remote address and only after the email passed its check, so a mistyped address
    // doesn't use up one of the 30 tries an hour.
    s.limit("waitlist:" + ctx.remote, 30, 3600, "Too many requests from here. Try again later.");
    s.store().add_to_waitlist(email, platform.empty() ? "web" : platform, language, s.now());
    ctx.json_answer(200, {{"status", true}});
}

} // namespace

void add_signup_routes(Router& router) {
    router.add("GET", "/v1/sign-in/options", options);
    router.add("GET", "/v1/signups", signups);
    router.add("POST", "/v1/waitlist", waitlist);
}

} // namespace cloud
