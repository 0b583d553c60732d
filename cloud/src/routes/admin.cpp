// An operator viewing the service as another user: a short-lived token of its own kind, recorded
// in the audit log when it starts and ends.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

// In seconds, like the s.now() it is handed over with: 3600, one hour.
constexpr std::int64_t impersonation_lifetime = 60 * 60;

void impersonate(Context& ctx) {
    auto& s = ctx.service;
    User operator_user = require_operator(ctx);
    auto target = s.store().user_by_id(ctx.param("id"));
    if (!target)
        throw ApiError(404, "not_found", "There's no such account.");
    if (target->id == operator_user.id)
        throw ApiError(400, "bad_request", "That's your own account.");
    // The store gets only the SHA-256 of the token, so this answer is the one chance to hand out
    // the token itself. The session belongs to the viewed account but carries the operator's id,
    // which end() needs for its audit entry.
    std::string token = crypto::random_token();
    s.store().create_session(target->id, crypto::sha256_hex(token), "impersonation",
                             operator_user.id, s.now(), impersonation_lifetime);
    s.store().audit(operator_user.id, "impersonate.start", target->id, "", s.now());
    ctx.json_answer(200, {{"token", token}});
}

// Called with the impersonation token, whose user is the viewed account, so the check on the
// session's kind stands where require_operator would otherwise be.
void end(Context& ctx) {
    auto& s = ctx.service;
    const Auth& auth = ctx.auth();
    if (auth.kind != "impersonation")
        throw ApiError(400, "not_impersonating", "You aren't viewing as anyone.");
    s.store().revoke_session(auth.session_id, s.now());
    s.store().audit(auth.operator_id, "impersonate.end", auth.user_id, "", s.now());
    ctx.json_answer(200, {{"status", true}});
}

} // namespace

void add_admin_routes(Router& router) {
    router.add("POST", "/v1/admin/users/{id}/impersonate", impersonate);
    router.add("POST", "/v1/impersonation/end", end);
}

} // namespace cloud
