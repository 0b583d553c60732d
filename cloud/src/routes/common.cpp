#include "routes/common.hpp"

#include "crypto.hpp"
#include "objects_store.hpp"

#include <algorithm>

namespace cloud {

std::string trim(const std::string& text) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return "";
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

std::string text_field(const json& body, const char* name) {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string checked_email(const std::string& raw) {
    std::string email = lower(trim(raw));
    std::size_t at = email.find('@');
    bool ok = at != std::string::npos && at > 0 && at + 1 < email.size() && email.size() <= 254 &&
              email.find('@', at + 1) == std::string::npos &&
              std::none_of(email.begin(), email.end(), [](unsigned char c) {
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
    const auto& admins = service.config().admins;
    return std::any_of(admins.begin(), admins.end(),
                       [&](const std::string& a) { return lower(a) == user.email; });
}

json user_json(const User& user) {
    json u = {{"userId", user.id},
              {"name", user.name},
              {"email", user.email},
              {"twoFactor", user.two_factor},
              {"emailVerified", user.email_verified}};
    if (user.picture_version && !user.picture_object.empty())
        u["picture"] = *user.picture_version;
    return u;
}

json me_json(Service& service, const User& user, const Auth& auth) {
    json me = {
        {"user", user_json(user)},
        {"mustConfirmEmail", service.config().mail_configured() && !user.email_verified},
        {"mustAgree", !user.policy_agreed_at.has_value()},
        {"sharingOff", false},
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
        crypto::verify_password(stand_in, password);
        return false;
    }
    return crypto::verify_password(user.password_hash, password);
}

void require_fresh(Context& ctx) {
    if (ctx.service.now() - ctx.auth().created_at > session_fresh_for)
        throw ApiError(403, "SESSION_NOT_FRESH",
                       "You signed in on this device more than a day ago. Sign out and back in, "
                       "then try again.");
}

std::string code_hash(Service& service, const std::string& purpose, const std::string& code) {
    return crypto::hmac_sha256_hex(service.secret_key(), purpose + ":" + code);
}

} // namespace cloud
