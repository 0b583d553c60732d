// Changing the account's name and password.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

// The name is trimmed before both checks, so one made only of spaces counts as empty. The limit of
// 200 is in bytes, so a letter outside ASCII uses up more than one.
void update_user(Context& ctx) {
    User user = ctx.user();
    json body = ctx.body();
    std::string name = trim(text_field(body, "name"));
    if (name.empty())
        throw ApiError(400, "INVALID_NAME", "Enter your name.");
    if (name.size() > 200)
        throw ApiError(400, "INVALID_NAME", "That name is too long.");
    ctx.service.store().set_name(user.id, name);
    ctx.json_answer(200, {{"status", true}});
}

void change_password(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    json body = ctx.body();
    std::string next = text_field(body, "newPassword");
    check_password(next);
    // Counted per user before the current password is compared, so wrong guesses use up the tries
    // as well as right ones.
    s.limit("password:" + user.id, 10, 60,
            "Too many tries at once. Wait a minute, then try again.");
    if (!password_matches(user, text_field(body, "currentPassword")))
        throw ApiError(400, "INVALID_PASSWORD", "That password isn't right.");
    s.store().set_password(user.id, crypto::hash_password(next));
    // Only a JSON true counts here: a missing field or the text "true" leaves the other sessions
    // alone. The caller's own session id goes along to tell it apart from those.
    if (auto it = body.find("revokeOtherSessions");
        it != body.end() && it->is_boolean() && it->get<bool>())
        s.store().revoke_sessions_of(user.id, ctx.auth().session_id, s.now());
    ctx.json_answer(200, {{"status", true}});
}

} // namespace

void add_account_routes(Router& router) {
    router.add("POST", "/api/auth/update-user", update_user);
    router.add("POST", "/api/auth/change-password", change_password);
}

} // namespace cloud
