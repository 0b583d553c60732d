// Codes sent by mail: confirming the address, resetting the password, changing the address.
// Without a way to send mail every one of these answers 404 "no_email".
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {
// In seconds. The mail's text says "10 minutes" in words, so change both together.
constexpr std::int64_t code_lifetime = 10 * 60;
} // namespace

// Makes a six-digit code, stores its hash under the email and purpose, then mails it. Whoever
// takes the code later must give the very same email and purpose.
void send_account_code(Service& s, const std::string& email, const std::string& purpose,
                       const std::string& kind, const std::string& subject,
                       const std::string& detail) {
    // Tested first, so a server without mail neither uses up the address's hourly count nor stores
    // a code nobody will get.
    if (!s.mailer())
        throw ApiError(404, "no_email",
                       "Velmora's servers can't send email yet, so there's no code to send.");
    // The key holds the address but not the purpose, so codes for confirming and for resetting
    // draw on one hourly count.
    s.limit("mail:" + email, s.config().limits.email_codes_per_hour, 3600,
            "We've sent several codes to this address already. Wait a while, then try again.");
    std::string code = crypto::random_digits(6);
    // Stored before the mail goes out, so the code is already there when its reader types it in.
    // The purpose goes into the hash as well as the key.
    s.store().put_email_code(email, purpose, code_hash(s, purpose, code), detail,
                             s.now() + code_lifetime);
    try {
        s.mailer()->send({email, subject,
                          "Your Velmora code is " + code +
                              ". It works for 10 minutes. If you didn't ask for it, ignore this "
                              "email.",
                          kind, code});
    } catch (const ApiError&) {
        // Passes on unchanged, so the caller sees the status and message it was thrown with rather
        // than the general 503 below.
        throw;
    } catch (const std::exception&) {
        // The mail didn't go out, so its code is taken back before the caller is told to try
        // again.
        s.store().delete_email_code(email, purpose);
        throw ApiError(503, "mail_failed",
                       "Velmora couldn't send the email just now. Try again in a few minutes.");
    }
}

namespace {

// The handlers call this first and drop the result: it serves as a gate that answers 404 before
// the body is even read.
Mailer& mailer(Context& ctx) {
    if (!ctx.service.mailer())
        throw ApiError(404, "no_email",
                       "Velmora's servers can't send email yet, so there's no code to send. Write "
                       "to us for help.");
    return *ctx.service.mailer();
}

void send_code(Context& ctx, const std::string& email, const std::string& purpose,
               const std::string& kind, const std::string& subject,
               const std::string& detail = "") {
    mailer(ctx);
    send_account_code(ctx.service, email, purpose, kind, subject, detail);
}

// Nothing is returned, and callers go on as if the code was right, so a refusal has to come as an
// exception from take_email_code.
void take_code(Context& ctx, const std::string& email, const std::string& purpose,
               const std::string& otp) {
    take_email_code(ctx.service, email, purpose, otp, ctx.service.config().limits.email_code_tries);
}

void send_verification(Context& ctx) {
    mailer(ctx);
    json body = ctx.body();
    std::string type = text_field(body, "type");
    if (type != "email-verification")
        throw ApiError(400, "bad_request", "That kind of code isn't offered.");
    std::string email = checked_email(text_field(body, "email"));
    auto user = ctx.service.store().user_by_email(email);
    // The answer is the same whether or not there is such an account.
    if (user)
        send_code(ctx, email, "email-verification", "email-verification", "Your Velmora code");
    ctx.json_answer(200, {{"success", true}});
}

void verify_email(Context& ctx) {
    mailer(ctx);
    json body = ctx.body();
    std::string email = checked_email(text_field(body, "email"));
    take_code(ctx, email, "email-verification", text_field(body, "otp"));
    // The account is looked up only after the code is accepted. If it is gone by then, nothing is
    // changed and the answer stays the same.
    if (auto user = ctx.service.store().user_by_email(email))
        ctx.service.store().set_email_verified(user->id);
    ctx.json_answer(200, {{"status", true}});
}

void request_reset(Context& ctx) {
    mailer(ctx);
    std::string email = checked_email(text_field(ctx.body(), "email"));
    if (ctx.service.store().user_by_email(email))
        send_code(ctx, email, "password-reset", "password-reset", "Set a new Velmora password");
    ctx.json_answer(200, {{"success", true}});
}

void reset_password(Context& ctx) {
    mailer(ctx);
    auto& s = ctx.service;
    json body = ctx.body();
    std::string email = checked_email(text_field(body, "email"));
    std::string password = text_field(body, "password");
    // Checked before the code is taken, so a refused password doesn't cost the user a try or the
    // code.
    check_password(password);
    take_code(ctx, email, "password-reset", text_field(body, "otp"));
    auto user = s.store().user_by_email(email);
    if (!user)
        throw ApiError(400, "OTP_EXPIRED", "That code has run out. Ask for a new one.");
    s.store().set_password(user->id, crypto::hash_password(password));
    // The code was mailed to this address, so using it also confirms the address.
    s.store().set_email_verified(user->id);
    // A new password signs the account out everywhere.
    s.store().revoke_sessions_of(user->id, "", s.now());
    ctx.json_answer(200, {{"success", true}});
}

// First half of changing the address. The caller brings an "email-verification" code for the
// current address, as send_verification mails it, and a second code then goes to the new address
// for change_email.
void request_email_change(Context& ctx) {
    mailer(ctx);
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    json body = ctx.body();
    std::string new_email = checked_email(text_field(body, "newEmail"));
    // This test and the next come before take_code, so an address that can't be used doesn't cost
    // the code.
    if (new_email == user.email)
        throw ApiError(400, "same_email", "That's already your email.");
    if (s.store().user_by_email(new_email))
        throw ApiError(409, "email_taken", "There's already an account with that email.");
    // The code sent to the current address proves the request comes from its owner.
    take_code(ctx, user.email, "email-verification", text_field(body, "otp"));
    // The purpose carries the user's id: for id "u1" it is "email-change:u1", so the code serves
    // only the account that asked for it.
    send_code(ctx, new_email, "email-change:" + user.id, "email-change",
              "Confirm your new Velmora email", new_email);
    ctx.json_answer(200, {{"success", true}});
}

void change_email(Context& ctx) {
    mailer(ctx);
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    json body = ctx.body();
    std::string new_email = checked_email(text_field(body, "newEmail"));
    // Looked up under the new address and this user's id, exactly as request_email_change stored
    // it. Another newEmail than the one asked for won't find that code.
    take_code(ctx, new_email, "email-change:" + user.id, text_field(body, "otp"));
    // The address was free when the code was asked for, but someone may have taken it since, so
    // the store's refusal is answered here too.
    if (!s.store().set_email(user.id, new_email))
        throw ApiError(409, "email_taken", "There's already an account with that email.");
    ctx.json_answer(200, {{"success", true}});
}

} // namespace

void add_email_code_routes(Router& router) {
    router.add("POST", "/api/auth/email-otp/send-verification-otp", send_verification);
    router.add("POST", "/api/auth/email-otp/verify-email", verify_email);
    router.add("POST", "/api/auth/email-otp/request-password-reset", request_reset);
    router.add("POST", "/api/auth/email-otp/reset-password", reset_password);
    router.add("POST", "/api/auth/email-otp/request-email-change", request_email_change);
    router.add("POST", "/api/auth/email-otp/change-email", change_email);
}

} // namespace cloud
