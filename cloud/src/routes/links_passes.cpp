// Viewer passes: what a viewer of an invited-only link shows to read its manifest, media and
// comments. Granted to the owner, to a signed-in viewer whose confirmed address is invited, to an
// invited address that proves itself with an e-mailed code, and to holders of an access code.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

constexpr std::int64_t code_lifetime = 10 * 60;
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
    auto& s = ctx.service;
    if (!s.mailer())
        throw ApiError(404, "no_email",
                       "Velmora's servers can't send email yet, so there's no code to send.");
    s.limit("mail:" + email, s.config().limits.email_codes_per_hour, 3600,
            "We've sent several codes to this address already. Wait a while, then try again.");
    std::string code = crypto::random_digits(6);
    s.store().put_email_code(email, purpose_of(link), code_hash(s, purpose_of(link), code), "",
                             s.now() + code_lifetime);
    std::string what = link.title ? "“" + *link.title + "”" : "a video shared with you";
    try {
        s.mailer()->send({email, "Your code to watch on Velmora",
                          "Your Velmora code to watch " + what + " is " + code +
                              ". It works for 10 minutes. If you didn't ask for it, ignore this "
                              "email.",
                          "link-pass", code});
    } catch (const std::exception&) {
        s.store().delete_email_code(email, purpose_of(link));
        throw ApiError(503, "mail_failed",
                       "Velmora couldn't send the email just now. Try again in a few minutes.");
    }
}

void take_code(Context& ctx, const Link& link, const std::string& email, const std::string& typed) {
    auto& s = ctx.service;
    auto code = s.store().email_code(email, purpose_of(link));
    if (!code || code->expires_at <= s.now())
        throw ApiError(400, "OTP_EXPIRED", "That code has run out. Ask for a new one.");
    if (code->tries >= code_tries) {
        s.store().delete_email_code(email, purpose_of(link));
        throw ApiError(403, "TOO_MANY_ATTEMPTS", "Too many tries. Ask for a new code.");
    }
    if (!crypto::equal(code->code_hash, code_hash(s, purpose_of(link), trim(typed)))) {
        s.store().count_email_try(email, purpose_of(link));
        throw ApiError(400, "INVALID_OTP", "That code didn't work. Check the email and try again.");
    }
    s.store().delete_email_code(email, purpose_of(link));
}

void request_pass(Context& ctx) {
    Link link = live_link(ctx);
    json body = ctx.body();
    auto store = links(ctx.service);

    if (body.contains("accessCode")) {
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
        take_code(ctx, link, email, text_field(body, "code"));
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
