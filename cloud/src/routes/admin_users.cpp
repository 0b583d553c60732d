// Operators acting on accounts: finding one, its detail, confirming its address, mailing a reset
// code, signing it out everywhere, closing and reopening it, and holding its data for a legal
// request. Every action is written to the operators' audit log.
#include "moderation_store.hpp"
#include "objects_store.hpp"
#include "orgs_store.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

// Days a hold lasts when the body leaves `days` out or sends null. hold() takes 1 to
// longest_hold_days, and its error text repeats that upper bound as a plain number, so the two
// have to change together.
constexpr std::int64_t default_hold_days = 90;
constexpr std::int64_t longest_hold_days = 3650;

// Turns the route's {id} into the account, or ends the handler by throwing a 404. Handlers call it
// after require_operator, so someone who isn't an operator is refused before an answer could tell
// them whether an id exists.
User target_user(Context& ctx) {
    auto user = ctx.service.store().user_by_id(ctx.param("id"));
    if (!user)
        throw ApiError(404, "not_found", "There's no such account.");
    return *user;
}

// Text for LIKE that matches itself only: its wildcards and the escape are escaped.
std::string like_pattern(const std::string& text) {
    // The outer wildcards make the text match anywhere in a value: a search for a_b becomes
    // %a\_b%, which finds "xa_by" but not "acb".
    std::string out = "%";
    for (char c : text) {
        // The backslash is in the list because the query names it as the ESCAPE character; left
        // bare, it would change the meaning of the character after it.
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

void find_users(Context& ctx) {
    require_operator(ctx);
    std::string q = lower(trim(ctx.query_value("q").value_or("")));
    json users = json::array();
    // An empty or overlong search answers an empty list, not an error. Without the empty check the
    // pattern would be %%, which fits every address and so would list accounts nobody searched
    // for.
    if (!q.empty() && q.size() <= 254) {
        // Both comparisons use the one bound value $1. At most 50 rows come back, and the answer
        // doesn't say when more matched.
        for (const auto& r : ctx.service.database().query(
                 "SELECT id, email, name, email_verified, created_at, closed_at FROM users "
                 "WHERE email LIKE $1 ESCAPE '\\' OR LOWER(name) LIKE $1 ESCAPE '\\' "
                 "ORDER BY email LIMIT 50",
                 {like_pattern(q)}))
            users.push_back({{"id", r.text("id")},
                             {"email", r.text("email")},
                             {"name", r.text("name")},
                             {"emailVerified", r.integer("email_verified") != 0},
                             {"createdAt", r.integer("created_at")},
                             {"closed", !r.null("closed_at")}});
    }
    ctx.json_answer(200, {{"users", users}});
}

void user_detail(Context& ctx) {
    require_operator(ctx);
    auto& s = ctx.service;
    User user = target_user(ctx);
    json orgs = json::array();
    for (const auto& [org, member] : OrgsStore(s.database()).orgs_of(user.id))
        orgs.push_back({{"id", org.id}, {"name", org.name}, {"role", member.role}});
    ModerationStore moderation(s.database());
    ctx.json_answer(
        200, {{"user",
               {{"id", user.id},
                {"email", user.email},
                {"emailVerified", user.email_verified},
                {"name", user.name},
                {"createdAt", user.created_at}}},
              {"storage",
               {{"usedBytes", ObjectsStore(s.database(), s.objects()).used_bytes(user.id)}}},
              {"organizations", orgs},
              {"moderation",
               {{"strikes", moderation.strikes(user.id)},
                {"closed", moderation.closed(user.id)},
                {"held", moderation.held(user.id)}}}});
}

// Marks the address verified on the operator's word, with no code from the user. As in the other
// actions here, the audit entry is written after the change, so a store call that throws leaves no
// entry for something that didn't happen.
void confirm_email(Context& ctx) {
    User op = require_operator(ctx);
    User user = target_user(ctx);
    ctx.service.store().set_email_verified(user.id);
    ctx.service.store().audit(op.id, "user.confirm-email", user.id, "", ctx.service.now());
    ctx.json_answer(200, {{"status", true}});
}

// The code goes to the address stored on the account, never to one taken from the request, and the
// operator's answer holds only a status.
void send_reset(Context& ctx) {
    User op = require_operator(ctx);
    User user = target_user(ctx);
    send_account_code(ctx.service, user.email, "password-reset", "password-reset",
                      "Set a new Velmora password");
    ctx.service.store().audit(op.id, "user.send-reset", user.id, "", ctx.service.now());
    ctx.json_answer(200, {{"status", true}});
}

void sign_out(Context& ctx) {
    User op = require_operator(ctx);
    User user = target_user(ctx);
    ctx.service.store().revoke_sessions_of(user.id, "", ctx.service.now());
    ctx.service.store().audit(op.id, "user.sign-out", user.id, "", ctx.service.now());
    ctx.json_answer(200, {{"status", true}});
}

// The ids of the objects the user has at the moment of the call. ban() and hold() hand this list
// to open_case, so an object added afterwards isn't in it.
std::vector<std::string> object_ids(Service& s, const std::string& user) {
    std::vector<std::string> ids;
    for (const auto& o : ObjectsStore(s.database(), s.objects()).objects_of(user))
        ids.push_back(o.id);
    return ids;
}

void ban(Context& ctx) {
    User op = require_operator(ctx);
    auto& s = ctx.service;
    User user = target_user(ctx);
    // Refused because the steps below would close the operator's own account and revoke the
    // sessions they work through.
    if (user.id == op.id)
        throw ApiError(400, "bad_request", "That's your own account.");
    json body = ctx.body();
    // A reason that is blank after trimming becomes "admin", so the closing, the case and the
    // audit entry all carry the same non-empty text.
    std::string reason = trim(text_field(body, "reason"));
    if (reason.empty())
        reason = "admin";
    bool preserve = body.value("preserve", false);
    ModerationStore moderation(s.database());
    moderation.close(user.id, reason, s.now());
    s.store().revoke_sessions_of(user.id, "", s.now());
    json answer = {{"status", true}};
    // `caseId` is in the answer only when `preserve` was asked for. The case gets no number of
    // days here (nullopt), where hold() always passes one.
    if (preserve)
        answer["caseId"] = moderation.open_case(user.id, reason, object_ids(s, user.id),
                                                std::nullopt, s.now());
    s.store().audit(op.id, "user.ban", user.id,
                    json{{"reason", reason}, {"preserve", preserve}}.dump(), s.now());
    ctx.json_answer(200, answer);
}

// Undoes the closing through the store's reopen. The handler itself makes no call for the sessions
// that ban() revoked or for a case opened with `preserve`.
void unban(Context& ctx) {
    User op = require_operator(ctx);
    User user = target_user(ctx);
    ModerationStore(ctx.service.database()).reopen(user.id);
    ctx.service.store().audit(op.id, "user.unban", user.id, "", ctx.service.now());
    ctx.json_answer(200, {{"status", true}});
}

// Opens a case over the user's current objects without the calls ban() makes to close the account
// and revoke its sessions.
void hold(Context& ctx) {
    User op = require_operator(ctx);
    auto& s = ctx.service;
    User user = target_user(ctx);
    json body = ctx.body();
    std::string reference = trim(text_field(body, "reference"));
    // The length is counted in bytes, after trimming. The reference can't be empty because it is
    // what ties both the case and the audit entry to the request.
    if (reference.empty() || reference.size() > 500)
        throw ApiError(400, "bad_request", "Say who sent the request and its reference number.");
    std::int64_t days = default_hold_days;
    // A missing `days` and a null one both keep the 90-day default. 30 gives 30, while 0, 3651 or
    // a value that integer_field can't read is refused.
    if (body.contains("days") && !body["days"].is_null()) {
        auto given = integer_field(body, "days");
        if (!given || *given < 1 || *given > longest_hold_days)
            throw ApiError(400, "bad_request", "Days is a whole number from 1 to 3650.");
        days = *given;
    }
    std::string id = ModerationStore(s.database())
                         .open_case(user.id, std::string(legal_hold_reason) + ": " + reference,
                                    object_ids(s, user.id), days, s.now());
    // The details are built as JSON and dumped, so quotes or line breaks in the reference are
    // escaped and can't break the entry's format.
    s.store().audit(op.id, "user.hold", user.id,
                    json{{"reference", reference}, {"days", days}}.dump(), s.now());
    ctx.json_answer(200, {{"caseId", id}});
}

} // namespace

// The router isn't told that these routes are for operators. Each handler calls require_operator
// as its first step, and a handler added here must do the same.
void add_admin_users_routes(Router& router) {
    router.add("GET", "/v1/admin/users", find_users);
    router.add("GET", "/v1/admin/users/{id}", user_detail);
    router.add("POST", "/v1/admin/users/{id}/confirm-email", confirm_email);
    router.add("POST", "/v1/admin/users/{id}/send-reset", send_reset);
    router.add("POST", "/v1/admin/users/{id}/sign-out", sign_out);
    router.add("POST", "/v1/admin/users/{id}/ban", ban);
    router.add("POST", "/v1/admin/users/{id}/unban", unban);
    router.add("POST", "/v1/admin/users/{id}/hold", hold);
}

} // namespace cloud
