// Viewer passes: what a viewer of an invited-only link shows to read its manifest, media and
// comments. Granted to the owner, to a signed-in viewer whose confirmed address is invited, to an
// invited address that proves itself with an e-mailed code, and to holders of an access code.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

constexpr std::int64_t code_tries = 5;

void grant(Context& ctx, const Link& link) {
    ctx.json_answer(200, {{"pass", make_pass(ctx.service, link.token,
                                             now_ms(ctx.service) + pass_lifetime_ms)}});
}

std::string purpose_of(const Link& link) {
    return "link-pass:" + link.token;
}

[[noreturn]] void not_invited() {
    throw ApiError(403, "not_invited",
                   "This email isn't on the list for this link. Check that it's the address the "
                   "link was sent to.");
}

void send_code(Context& ctx, const Link& link, const std::string& email) {
    send_watch_code(ctx.service, email, purpose_of(link),
                    link.title ? "“" + *link.title + "”" : "a video shared with you", "link-pass");
}

void request_pass(Context& ctx) {
    Link link = live_link(ctx);
    json body = ctx.body();
    auto store = links(ctx.service);

    if (body.contains("accessCode")) {
        // Owners choose codes as short as "4711": tries are counted per link (against guessing
        // from many addresses) and per address.
        auto& s = ctx.service;
        const Limits& l = s.config().limits;
        s.limit("access-code-from:" + ctx.remote, l.access_code_tries_per_address, 600,
                "Too many tries at access codes from here. Wait a few minutes, then try again.");
        s.limit("access-code:" + link.token, l.access_code_tries_per_link, 3600,
                "Too many tries at this link's access codes. Try again later.");
        std::string code = trim(text_field(body, "accessCode"));
        if (code.empty() || !store.use_code(link.token, code))
            throw ApiError(403, "bad_code", "That access code doesn't work for this link.");
        return grant(ctx, link);
    }
    if (body.contains("email")) {
        std::string email = checked_email(text_field(body, "email"));
        if (link.access == "invited" && !store.invited(link.token, email))
            not_invited();
        if (!body.contains("code")) {
            if (link.access != "invited")
                return grant(ctx, link); // nothing to prove on a link anyone may watch
            send_code(ctx, link, email);
            return ctx.json_answer(200, {{"sent", true}});
        }
        take_email_code(ctx.service, email, purpose_of(link), text_field(body, "code"), code_tries);
        return grant(ctx, link);
    }
    if (link.access == "anyone" || is_owner(ctx, link))
        return grant(ctx, link);
    if (auto auth = ctx.maybe_auth()) {
        auto user = ctx.service.store().user_by_id(auth->user_id);
        // Only a confirmed address proves an invite.
        if (user && user->email_verified && store.invited(link.token, user->email))
            return grant(ctx, link);
    }
    throw ApiError(403, "pass_required", "Only invited viewers can watch this.");
}

} // namespace

void add_links_passes_routes(Router& router) {
    router.add("POST", "/v1/links/{token}/pass", request_pass);
}

} // namespace cloud
