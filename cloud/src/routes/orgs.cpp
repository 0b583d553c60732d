// Organizations: joining by code, the record and its settings, people, invite codes, what each
// person stores and the activity log. Every call checks the caller's role in the organization.
#include "crypto.hpp"
#include "objects_store.hpp"
#include "routes/common.hpp"
#include "routes/linked_objects.hpp"
#include "routes/orgs_common.hpp"
#include "routes/routes.hpp"

#include <map>
#include <set>

namespace cloud {

namespace {

// Runs organizations from creation to departure: an operator creates one with its first admin,
// people join with invite codes, and admins change settings, roles, limits and codes and read
// usage and activity. Handlers under an organization's path go through org_access, which loads the
// organization and the caller's membership and is told whether an admin is needed. Changes are
// stored first and logged afterwards, so a refused one leaves no entry. Storage limits have two
// levels, a person's own and the organization's per-person default, combined by effective_limit.
constexpr std::int64_t day_seconds = 24 * 60 * 60;
// get_activity asks for one entry more than this to learn whether another page follows.
constexpr std::int64_t activity_page = 50;
// Letters and digits that can't be mistaken for each other when read aloud or copied by hand.
constexpr std::string_view code_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Null in the answers means "not set", such as no limit or no expiry, which is different from 0.
json optional_json(const std::optional<std::int64_t>& v) {
    return v ? json(*v) : json(nullptr);
}

// The organization as the caller sees it: any member gets their role and own storage figures, and
// admins also get the settings and the total. Answers both reading and saving, so the two have the
// same shape.
json org_record(Service& s, const OrgAccess& a) {
    OrgsStore orgs(s.database());
    const Org& o = a.org;
    std::int64_t mine = orgs.used_bytes(o.id, a.member.user_id);
    auto limit = effective_limit(o, a.member);
    // Held at 0, so a pool that is more than full shows no room instead of a negative number.
    std::int64_t pool_left = std::max<std::int64_t>(0, o.pool_bytes - orgs.used_bytes(o.id));
    // The smaller of what the pool and the person's limit leave. With a pool of 100 and 70 used,
    // 30 are left; a limit of 50 with 45 used leaves 5, so the room is 5. Without a limit it is
    // 30. The inner floor matters because a limit can be set below what someone already stores.
    std::int64_t room = limit ? std::min(pool_left, std::max<std::int64_t>(0, *limit - mine)) : pool_left;
    json record = {{"id", o.id},
                   {"name", o.name},
                   {"role", a.member.role},
                   {"member",
                    {{"storage",
                      {{"perPersonBytes", optional_json(limit)},
                       {"usedBytes", mine},
                       {"roomBytes", may_store(o, a.member) ? room : 0}}}}}};
    // Left out entirely for other roles, so a client can't assume these keys are present.
    if (a.member.role == "admin") {
        record["settings"] = {{"adminTwoFactor", o.admin_two_factor},
                              {"sharingOff", o.sharing_off},
                              {"leaving", o.leaving},
                              {"uploads", o.uploads},
                              {"perPersonBytes", optional_json(o.per_person_bytes)}};
        record["storage"] = {{"usedBytes", orgs.used_bytes(o.id)},
                             {"poolBytes", o.pool_bytes},
                             {"perPersonBytes", optional_json(o.per_person_bytes)}};
    }
    return record;
}

// Twelve random characters in three groups, like "ABCD-EFGH-JKLM". The alphabet has 32 characters,
// so there are 32^12, or 2^60, possible codes.
std::string new_code() {
    std::string raw = crypto::random_text(12, code_alphabet);
    return raw.substr(0, 4) + "-" + raw.substr(4, 4) + "-" + raw.substr(8, 4);
}

// Makes typed codes match the stored capitals: " abcd-efgh-jklm " becomes "ABCD-EFGH-JKLM". The
// dashes are part of the code and are neither added nor removed.
std::string normal_code(const std::string& typed) {
    std::string code;
    for (char c : trim(typed))
        code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
}

void join(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    require_confirmed(s, user);
    // Stands before the code is looked at, so wrong guesses count as well: ten tries a minute for
    // each user.
    s.limit("org-join:" + user.id, 10, 60, "Too many tries at once. Wait a minute, then try again.");
    OrgsStore orgs(s.database());
    std::string code = normal_code(text_field(ctx.body(), "code"));
    // Blank input skips the lookup and gets the usual answer for a bad code.
    auto invite = code.empty() ? std::nullopt : orgs.invite(code);
    // One answer for an unknown code, a vanished organization and a code that can't be used any
    // more, so the reply doesn't tell which it was.
    auto not_working = [] {
        return ApiError(404, "invite_not_found",
                        "That code doesn't work. Check it, or ask the organization's admins for "
                        "a new one.");
    };
    if (!invite)
        throw not_working();
    auto org = orgs.find(invite->org_id);
    if (!org)
        throw not_working();
    // Already in: the code's uses are left for others.
    if (!orgs.member(org->id, user.id)) {
        // The use is claimed before the member is added, and a refusal stops the join. In the
        // other order, someone could become a member on a code that is used up.
        if (!orgs.use_invite(code, s.now()))
            throw not_working();
        // The role comes from the invite. The last value is the personal limit, left unset so that
        // the organization's default applies.
        orgs.add_member({org->id, user.id, invite->role, "code", s.now(), std::nullopt});
        log_org(ctx, org->id, "joined", {{"via", "code"}, {"code", code}});
    }
    // Someone who was already a member gets this same answer, so entering a code twice does no
    // harm.
    ctx.json_answer(200, {{"org", {{"id", org->id}, {"name", org->name}}},
                          {"leaving", leaving_sentence(*org)}});
}

void get_org(Context& ctx) {
    ctx.json_answer(200, org_record(ctx.service, org_access(ctx, false)));
}

// Null clears a limit, while 0 is a real limit of nothing.
std::optional<std::int64_t> optional_bytes(const json& value) {
    if (value.is_null())
        return std::nullopt;
    // A whole number above the signed 64-bit range turns negative when converted, so the same test
    // refuses it.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0)
        throw ApiError(400, "bad_request", "A size is a whole number of bytes.");
    return value.get<std::int64_t>();
}

// A partial update: settings missing from the body keep their values. Everything is checked on a
// copy and saved in one call, so one bad value means none are stored.
void put_org(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    json body = ctx.body();
    // The copy takes the changes while a.org keeps the old values, which the two-step check below
    // compares against.
    Org o = a.org;
    // Logged once the change is saved, so a refused change leaves no entry.
    std::vector<std::pair<std::string, json>> entries;
    // Applies one true-or-false setting if it was sent. An entry is noted only if the value
    // differs, so the comparison has to come before the assignment.
    auto flag = [&](const char* name, bool& field) {
        if (auto it = body.find(name); it != body.end()) {
            if (!it->is_boolean())
                throw ApiError(400, "bad_request", std::string(name) + " is true or false.");
            if (field != it->get<bool>())
                entries.push_back({"setting", {{"key", name}, {"value", it->get<bool>()}}});
            field = it->get<bool>();
        }
    };
    // Like flag, but for a setting with fixed choices. A value that isn't a string becomes empty
    // text, which matches none of the choices and is refused.
    auto choice = [&](const char* name, std::string& field, std::initializer_list<const char*> allowed) {
        if (auto it = body.find(name); it != body.end()) {
            std::string value = it->is_string() ? it->get<std::string>() : "";
            if (std::none_of(allowed.begin(), allowed.end(), [&](const char* v) { return value == v; }))
                throw ApiError(400, "bad_request", std::string("That isn't a choice for ") + name + ".");
            if (field != value)
                entries.push_back({"setting", {{"key", name}, {"value", value}}});
            field = value;
        }
    };
    if (auto it = body.find("name"); it != body.end()) {
        std::string name = trim(it->is_string() ? it->get<std::string>() : "");
        if (name.empty() || name.size() > 200)
            throw ApiError(400, "bad_request", "Give the organization a name of up to 200 characters.");
        if (name != o.name)
            entries.push_back({"rename", {{"name", name}}});
        o.name = name;
    }
    flag("adminTwoFactor", o.admin_two_factor);
    flag("sharingOff", o.sharing_off);
    choice("leaving", o.leaving, {"stays", "goes"});
    choice("uploads", o.uploads, {"everyone", "admins"});
    if (auto it = body.find("perPersonBytes"); it != body.end()) {
        // An explicit null removes the per-person default; leaving the key out keeps it.
        auto bytes = optional_bytes(*it);
        if (bytes != o.per_person_bytes)
            entries.push_back({"setting", {{"key", "perPersonBytes"}, {"value", optional_json(bytes)}}});
        o.per_person_bytes = bytes;
    }
    // Turning the rule on oneself without two-step sign-in would lock every admin out.
    User user = ctx.user();
    // Applies only when the rule goes from off to on, so an organization that already has it can
    // save other settings without this test.
    if (o.admin_two_factor && !a.org.admin_two_factor && !user.two_factor)
        throw ApiError(400, "two_factor_first",
                       "Turn on two-step sign-in for yourself first, under Account.");
    OrgsStore(ctx.service.database()).save_settings(o);
    for (const auto& [kind, details] : entries)
        log_org(ctx, o.id, kind, details);
    // The answer is built from a, so it needs the new settings to show the limits and room now in
    // force.
    a.org = o;
    ctx.json_answer(200, org_record(ctx.service, a));
}

void get_members(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    json list = json::array();
    for (const auto& p : OrgsStore(ctx.service.database()).people(a.org.id)) {
        // Both limits are listed: limitBytes is the person's own and may be null,
        // effectiveLimitBytes is the one that counts once the organization's default is taken into
        // account.
        auto limit = effective_limit(a.org, p.member);
        list.push_back({{"userId", p.member.user_id},
                        {"name", p.name},
                        {"email", p.email},
                        {"role", p.member.role},
                        {"via", p.member.via},
                        {"joinedAt", p.member.joined_at},
                        {"usedBytes", p.used_bytes},
                        {"limitBytes", optional_json(p.member.limit_bytes)},
                        {"effectiveLimitBytes", optional_json(limit)}});
    }
    ctx.json_answer(200, {{"members", list}});
}

// Finds the member named in the path by going through the organization's people, which also brings
// the name that the log entries need. Someone outside the organization is a 404.
OrgPerson person(Context& ctx, const OrgAccess& a) {
    for (auto& p : OrgsStore(ctx.service.database()).people(a.org.id))
        if (p.member.user_id == ctx.param("userId"))
            return p;
    throw ApiError(404, "not_found", "That person isn't in the organization.");
}

// Role and limit can be sent together or alone, and each is logged as its own entry.
void put_member(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    OrgPerson p = person(ctx, a);
    OrgsStore orgs(ctx.service.database());
    json body = ctx.body();
    // The part both log entries share; each one copies it and adds its own detail.
    json them = {{"userId", p.member.user_id}, {"name", p.name}};
    if (auto it = body.find("role"); it != body.end()) {
        std::string role = it->is_string() ? it->get<std::string>() : "";
        if (role != "admin" && role != "member" && role != "viewer")
            throw ApiError(400, "bad_request", "A role is admin, member or viewer.");
        // Only a change away from admin can leave the organization without one, so setting an
        // admin to admin again passes even for the last one.
        if (p.member.role == "admin" && role != "admin" && orgs.admins(a.org.id) <= 1)
            throw ApiError(409, "last_admin", "An organization needs an admin. Make someone else an admin first.");
        orgs.set_role(a.org.id, p.member.user_id, role);
        json details = them;
        details["role"] = role;
        log_org(ctx, a.org.id, "role", details);
    }
    if (auto it = body.find("limitBytes"); it != body.end()) {
        // Null drops the personal limit, so the organization's default applies again.
        auto bytes = optional_bytes(*it);
        orgs.set_limit(a.org.id, p.member.user_id, bytes);
        json details = them;
        details["limitBytes"] = optional_json(bytes);
        log_org(ctx, a.org.id, "limit", details);
    }
    ctx.json_answer(200, {{"status", true}});
}

void delete_member(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    bool self = ctx.param("userId") == user.id;
    // Leaving needs just membership; removing someone else needs an admin.
    OrgAccess a = org_access(ctx, !self);
    // Loaded before the removal, because the role check and the log entry still need the record.
    OrgPerson p = person(ctx, a);
    OrgsStore orgs(s.database());
    // Covers both leaving and being removed, so the last admin must hand over the role first.
    if (p.member.role == "admin" && orgs.admins(a.org.id) <= 1)
        throw ApiError(409, "last_admin",
                       "An organization needs an admin. Make someone else an admin first.");
    // Stays unset when the organization keeps what people shared. Under "goes" it is the end of
    // the grace period, counted in whole days of 86,400 seconds from now.
    std::optional<std::int64_t> deletes_at;
    if (a.org.leaving == "goes")
        deletes_at = s.now() + leaving_grace_days * day_seconds;
    orgs.remove_member(a.org.id, p.member.user_id, s.now(), deletes_at);
    // Someone leaving is the actor of the entry, so no details are needed; a removal has to say
    // who was removed.
    if (self)
        log_org(ctx, a.org.id, "left", json::object());
    else
        log_org(ctx, a.org.id, "removed", {{"userId", p.member.user_id}, {"name", p.name}});
    ctx.json_answer(200, {{"status", true}});
}

// Null for maxUses means no cap on uses, and null for expiresAt means the code doesn't run out.
json invite_json(const OrgInvite& i) {
    return {{"code", i.code},         {"role", i.role},
            {"uses", i.uses},         {"maxUses", optional_json(i.max_uses)},
            {"expiresAt", optional_json(i.expires_at)}, {"note", i.note}};
}

void get_invites(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    json list = json::array();
    for (const auto& i : OrgsStore(ctx.service.database()).invites(a.org.id))
        list.push_back(invite_json(i));
    ctx.json_answer(200, {{"invites", list}});
}

void post_invite(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    json body = ctx.body();
    OrgInvite i;
    i.code = new_code();
    i.org_id = a.org.id;
    i.role = body.value("role", std::string("member"));
    // Admins can't be made by code; that takes a role change in put_member.
    if (i.role != "member" && i.role != "viewer")
        throw ApiError(400, "bad_request", "A code makes members or viewers.");
    // Reads an optional number from 1 to 100000, treating a missing key and null alike. The upper
    // bound also keeps the expiry sum below far from overflowing: 100000 days are 8.64 billion
    // seconds.
    auto positive = [&](const char* name) -> std::optional<std::int64_t> {
        auto it = body.find(name);
        if (it == body.end() || it->is_null())
            return std::nullopt;
        if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 100000)
            throw ApiError(400, "bad_request", std::string(name) + " is a whole number from 1.");
        return it->get<std::int64_t>();
    };
    i.max_uses = positive("maxUses");
    // Stored as a fixed moment: 7 days is now plus 604,800 seconds.
    if (auto days = positive("expiresInDays"))
        i.expires_at = ctx.service.now() + *days * day_seconds;
    // A long note is cut to 200 bytes, not refused.
    i.note = trim(text_field(body, "note")).substr(0, 200);
    i.created_at = ctx.service.now();
    OrgsStore(ctx.service.database()).add_invite(i);
    log_org(ctx, a.org.id, "invite.made",
            {{"code", i.code}, {"until", optional_json(i.expires_at)}, {"people", optional_json(i.max_uses)}});
    ctx.json_answer(200, invite_json(i));
}

void delete_invite(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    // Normalized as in join, so a code in small letters in the path still finds its invite, and
    // the log shows the stored form.
    std::string code = normal_code(ctx.param("code"));
    if (!OrgsStore(ctx.service.database()).delete_invite(a.org.id, code))
        throw ApiError(404, "not_found", "There's no such code.");
    log_org(ctx, a.org.id, "invite.deleted", {{"code", code}});
    ctx.no_content();
}

void get_activity(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    std::optional<std::int64_t> before;
    // "before" is the "next" value of the previous page; missing or empty means start with the
    // first page.
    if (auto b = ctx.query_value("before"); b && !b->empty()) {
        try {
            before = std::stoll(*b);
        } catch (const std::exception&) {
            throw ApiError(400, "bad_request", "That isn't a place in the activity.");
        }
    }
    // The extra entry is only a sign that more follow. With 51 returned, the last is dropped and
    // 50 are sent; with 50 or fewer, there is no next page.
    auto entries = OrgsStore(ctx.service.database()).activity(a.org.id, before, activity_page + 1);
    bool more = entries.size() > static_cast<std::size_t>(activity_page);
    if (more)
        entries.pop_back();
    json list = json::array();
    for (const auto& e : entries)
        list.push_back({{"id", e.id},
                        {"at", e.at},
                        {"actor", e.actor_name.empty() ? json(nullptr) : json(e.actor_name)},
                        {"gone", e.actor_name.empty()},
                        {"byOperator", e.by_operator},
                        {"kind", e.kind},
                        {"details", e.details}});
    // The marker is the last entry sent, not the dropped one, so the following page can begin with
    // the dropped one. It is read only when there are more, so the list can't be empty then.
    ctx.json_answer(200, {{"entries", list},
                          {"next", more ? json(std::to_string(entries.back().seq)) : json(nullptr)}});
}

// Builds the list in two steps: first everyone who has files here, whether still a member or not,
// then the members who have none, with zeros.
void get_usage(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    // Everyone with files here, members or not, in one pass over the organization's objects.
    auto rows = ctx.service.database().query(
        "SELECT b.user_id, u.name, u.email, m.role, m.limit_bytes, COUNT(*) AS files, "
        "SUM(b.size) AS bytes FROM objects b LEFT JOIN users u ON u.id = b.user_id LEFT JOIN "
        "org_members m ON m.org_id = b.org_id AND m.user_id = b.user_id WHERE b.org_id = $1 "
        "GROUP BY b.user_id, u.name, u.email, m.role, m.limit_bytes",
        {a.org.id});
    // Which of the organization's files share links use, counted per person.
    std::map<std::string, std::int64_t> linked_by;
    auto linked = linked_in_org(ctx.service, a.org.id);
    ObjectsStore objects(ctx.service.database(), ctx.service.objects());
    for (const auto& id : linked)
        if (auto o = objects.find_object(id); o && o->org_id == a.org.id)
            ++linked_by[o->user_id];
    json people = json::array();
    std::set<std::string> seen;
    for (const auto& r : rows) {
        seen.insert(r.text("user_id"));
        // The role comes from the membership row, so a null role means the files' owner isn't a
        // member.
        bool member = !r.null("role");
        // The person's own limit wins, then the organization's default. People who aren't members
        // show no limit.
        json limit = nullptr;
        if (member && !r.null("limit_bytes"))
            limit = r.integer("limit_bytes");
        else if (member && a.org.per_person_bytes)
            limit = *a.org.per_person_bytes;
        people.push_back({{"userId", r.text("user_id")},
                          {"name", r.null("name") ? json(nullptr) : json(r.text("name"))},
                          {"email", r.null("email") ? json(nullptr) : json(r.text("email"))},
                          {"member", member},
                          {"files", r.integer("files")},
                          {"linkedFiles", linked_by[r.text("user_id")]},
                          {"bytes", r.integer("bytes")},
                          {"limitBytes", limit}});
    }
    // The query starts from objects, so a member without files isn't in it; seen keeps the others
    // from being listed twice.
    for (const auto& p : OrgsStore(ctx.service.database()).people(a.org.id))
        if (!seen.contains(p.member.user_id))
            people.push_back({{"userId", p.member.user_id},
                              {"name", p.name},
                              {"email", p.email},
                              {"member", true},
                              {"files", 0},
                              {"linkedFiles", 0},
                              {"bytes", 0},
                              {"limitBytes", optional_json(effective_limit(a.org, p.member))}});
    ctx.json_answer(200, {{"people", people}});
}

// Operators make organizations, each with its first admin.
void admin_create_org(Context& ctx) {
    auto& s = ctx.service;
    // Asks for an operator and not for a role in an organization, since the organization doesn't
    // exist yet.
    User op = require_operator(ctx);
    json body = ctx.body();
    std::string name = trim(text_field(body, "name"));
    if (name.empty() || name.size() > 200)
        throw ApiError(400, "bad_request", "Give the organization a name of up to 200 characters.");
    // The first admin must already have an account. Looking it up before creating anything means a
    // mistyped address leaves no organization without an admin.
    auto admin = s.store().user_by_email(lower(trim(text_field(body, "adminEmail"))));
    if (!admin)
        throw ApiError(404, "not_found", "There's no account with that address.");
    std::int64_t pool = default_pool_bytes;
    // A missing or null size gives the default pool, while 0 is kept as a pool of 0.
    if (auto it = body.find("poolBytes"); it != body.end() && !it->is_null())
        pool = optional_bytes(*it).value_or(default_pool_bytes);
    OrgsStore orgs(s.database());
    Org org = orgs.create(name, pool, s.now());
    orgs.add_member({org.id, admin->id, "admin", "admin", s.now(), std::nullopt});
    // Goes to the operators' audit under the operator's id, not to the organization's own activity
    // log.
    s.store().audit(op.id, "org.create", org.id, name, s.now());
    ctx.json_answer(200, {{"id", org.id}, {"name", org.name}});
}

} // namespace

// "join" has the form of an organization id, but no POST is registered here for /v1/orgs/{id}
// alone, so the two don't compete.
void add_orgs_routes(Router& router) {
    router.add("POST", "/v1/orgs/join", join);
    router.add("GET", "/v1/orgs/{id}", get_org);
    router.add("PUT", "/v1/orgs/{id}", put_org);
    router.add("GET", "/v1/orgs/{id}/members", get_members);
    router.add("PUT", "/v1/orgs/{id}/members/{userId}", put_member);
    router.add("DELETE", "/v1/orgs/{id}/members/{userId}", delete_member);
    router.add("GET", "/v1/orgs/{id}/invites", get_invites);
    router.add("POST", "/v1/orgs/{id}/invites", post_invite);
    router.add("DELETE", "/v1/orgs/{id}/invites/{code}", delete_invite);
    router.add("GET", "/v1/orgs/{id}/activity", get_activity);
    router.add("GET", "/v1/orgs/{id}/usage", get_usage);
    router.add("POST", "/v1/admin/orgs", admin_create_org);
}

} // namespace cloud
