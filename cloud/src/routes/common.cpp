/*
 * Turns raw request input into checked values, shapes accounts into JSON and guards actions by
 * role, sign-in age or confirmed address. Field readers give an empty or absent value for bad
 * input, while the checks throw ApiError, so a handler can call them in a row without testing
 * results. Mailed codes make a round trip: send_watch_code stores a keyed hash under an email and
 * purpose, and take_email_code must be given the same pair to find and use it up. Hashes and
 * storage signatures both rest on the service's secret key, so changing that key voids those
 * outstanding.
 */
#include "routes/common.hpp"

#include "crypto.hpp"
#include "objects_store.hpp"
#include "routes/orgs_common.hpp"

#include <algorithm>
#include <charconv>

namespace cloud {

std::string socket_origin(const std::string& origin) {
    if (origin.starts_with("https://"))
        return "wss://" + origin.substr(8);
    if (origin.starts_with("http://"))
        return "ws://" + origin.substr(7);
    return origin;
}

std::string trim(const std::string& text) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks has no first character to keep. Otherwise " ab " gives start 1
    // and end 2, so 2 characters are kept.
    if (start == std::string::npos)
        return "";
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

std::string text_field(const json& body, const char* name) {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<std::int64_t> integer_field(const json& body, const char* name) {
    auto it = body.find(name);
    // A number written with a fraction, such as 3.0, is refused too.
    if (it == body.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<std::int64_t>();
}

std::optional<std::int64_t> whole_number(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must end exactly at the text's end: "12a" stops at the "a" and gives none, as do
    // "+5", " 5" and a value past 64 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool is_id(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string checked_email(const std::string& raw) {
    std::string email = lower(trim(raw));
    std::size_t at = email.find('@');
    // Needs one "@" with something on both sides: in "a@" the "@" is at 1 and 1 + 1 < 2 fails.
    bool ok = at != std::string::npos && at > 0 && at + 1 < email.size() && email.size() <= 254 &&
              email.find('@', at + 1) == std::string::npos &&
              std::none_of(email.begin(), email.end(), [](unsigned char c) {
                  // Taking the character as unsigned matters: as a signed char, bytes from 0x80 up
                  // would be negative and count as below a space.
                  return c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';';
              });
    if (!ok)
        throw ApiError(400, "INVALID_EMAIL", "Enter your email address.");
    return email;
}

void check_password(const std::string& password) {
    if (password.size() < 8)
        throw ApiError(400, "PASSWORD_TOO_SHORT", "The password needs at least 8 characters.");
    if (password.size() > 256)
        throw ApiError(400, "PASSWORD_TOO_LONG", "The password can have at most 256 characters.");
}

bool is_admin(Service& service, const User& user) {
    if (user.admin)
        return true;
    // An address in the configuration makes an operator only once its owner has proved it:
    // anyone can sign up with any address.
    if (!user.email_verified)
        return false;
    const auto& admins = service.config().admins;
    // Only the configured address is lower-cased here; the account's is compared as stored.
    return std::any_of(admins.begin(), admins.end(),
                       [&](const std::string& a) { return lower(a) == user.email; });
}

User require_operator(Context& ctx) {
    ctx.owner_only();
    User user = ctx.user();
    if (!is_admin(ctx.service, user))
        throw ApiError(403, "forbidden", "Only Velmora's operators can do that.");
    return user;
}

json user_json(const User& user) {
    json u = {{"userId", user.id},
              {"name", user.name},
              {"email", user.email},
              {"twoFactor", user.two_factor},
              {"emailVerified", user.email_verified}};
    // The key is left out, not null, when there is no picture.
    if (user.picture_version && !user.picture_object.empty())
        u["picture"] = *user.picture_version;
    return u;
}

// "admin" is true only for an ordinary sign-in, so viewing as an operator's account doesn't show
// operator rights.
json me_json(Service& service, const User& user, const Auth& auth) {
    json me = {
        {"user", user_json(user)},
        {"mustConfirmEmail", service.config().mail_configured() && !user.email_verified},
        {"mustAgree", !user.policy_agreed_at.has_value()},
        {"sharingOff", sharing_off_for(service, user.id)},
        {"orgs", org_entries(service, user.id)},
        {"library", libraries_offered},
        {"admin", auth.kind == "user" && is_admin(service, user)},
        {"storage",
         {{"quotaBytes", service.config().limits.storage_bytes},
          {"usedBytes", ObjectsStore(service.database(), service.objects()).used_bytes(user.id)}}}};
    if (auth.kind == "impersonation") {
        auto operator_user = service.store().user_by_id(auth.operator_id);
        me["impersonatedBy"] = {{"userId", auth.operator_id},
                                {"name", operator_user ? operator_user->name : ""}};
    }
    return me;
}

bool password_matches(const User& user, const std::string& password) {
    // A fixed hash of a random text, so an account without a password costs the same time.
    static const std::string stand_in = crypto::hash_password(crypto::random_token());
    if (user.password_hash.empty()) {
        // The result is dropped on purpose: only the time it takes matters.
        crypto::verify_password(stand_in, password);
        return false;
    }
    return crypto::verify_password(user.password_hash, password);
}

void require_fresh(Context& ctx) {
    // A session exactly session_fresh_for old still passes.
    if (ctx.service.now() - ctx.auth().created_at > session_fresh_for)
        throw ApiError(403, "SESSION_NOT_FRESH",
                       "You signed in on this device more than a day ago. Sign out and back in, "
                       "then try again.");
}

std::string code_hash(Service& service, const std::string& purpose, const std::string& code) {
    // With the purpose in the hashed text, the same six digits give a different hash for each
    // purpose.
    return crypto::hmac_sha256_hex(service.secret_key(), purpose + ":" + code);
}

void send_watch_code(Service& s, const std::string& email, const std::string& purpose,
                     const std::string& what, const std::string& kind) {
    if (!s.mailer())
        throw ApiError(404, "no_email",
                       "Velmora's servers can't send email yet, so there's no code to send.");
    // Comes after the mailer check, so a service without mail uses up none of the address's hourly
    // sends. The key holds only the address, so all watch pages share one count.
    s.limit("mail:" + email, s.config().limits.email_codes_per_hour, 3600,
            "We've sent several codes to this address already. Wait a while, then try again.");
    const std::string code = crypto::random_digits(6);
    constexpr std::int64_t lifetime = 10 * 60;
    // Stored before the mail goes, so the code works as soon as it arrives; a failed send removes
    // it again.
    s.store().put_email_code(email, purpose, code_hash(s, purpose, code), "", s.now() + lifetime);
    try {
        s.mailer()->send({email, "Your code to watch on Velmora",
                          "Your Velmora code to watch " + what + " is " + code +
                              ". It works for 10 minutes. If you didn't ask for it, ignore this "
                              "email.",
                          kind, code});
    } catch (const std::exception&) {
        s.store().delete_email_code(email, purpose);
        throw ApiError(503, "mail_failed",
                       "Velmora couldn't send the email just now. Try again in a few minutes.");
    }
}

void require_confirmed(Service& service, const User& user) {
    // Where no mail is configured everyone passes, since nobody could get a code to confirm with.
    if (service.config().mail_configured() && !user.email_verified)
        throw ApiError(403, "email_not_confirmed",
                       "Confirm your email first. Enter the code we sent you on the Account "
                       "screen.");
}

void limit_from_address(Context& ctx, const std::string& what, std::int64_t per_minute) {
    ctx.service.limit(what + "-from:" + ctx.remote, per_minute, 60,
                      "Too many of those from here at once. Wait a minute, then try again.");
}

void take_email_code(Service& s, const std::string& email, const std::string& purpose,
                     const std::string& typed, std::int64_t max_tries) {
    const auto expired = [] {
        return ApiError(400, "OTP_EXPIRED", "That code has run out. Ask for a new one.");
    };
    // The try is counted before the code is compared, so no burst of tries gets more than
    // `max_tries` of them judged.
    auto code = s.store().try_email_code(email, purpose);
    // A code is already out of time in the second it expires.
    if (!code || code->expires_at <= s.now())
        throw expired();
    // With a limit of 5, a count of 5 is still compared and 6 is refused. Deleting the code means
    // even the right digits fail from then on.
    if (code->tries > max_tries) {
        s.store().delete_email_code(email, purpose);
        throw ApiError(403, "TOO_MANY_ATTEMPTS", "Too many tries. Ask for a new code.");
    }
    if (!crypto::equal(code->code_hash, code_hash(s, purpose, trim(typed))))
        throw ApiError(400, "INVALID_OTP", "That code didn't work. Check the email and try again.");
    // Of two requests with the right code at once, the one that finds it already taken is told it
    // has run out, so a code works once.
    if (!s.store().take_email_code(email, purpose, code->code_hash))
        throw expired();
}

// Order counts: signer and checker must pass the same fields in the same order, as {"a", "b", "5"}
// is signed as "a:b:5".
std::string storage_signature(Service& service, const std::vector<std::string>& fields) {
    std::string text;
    for (const auto& field : fields)
        text += (text.empty() ? "" : ":") + field;
    return crypto::hmac_sha256_hex(service.secret_key(), text);
}

} // namespace cloud
