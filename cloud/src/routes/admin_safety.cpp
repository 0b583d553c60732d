// Operators on what people report: the reports, taking a link down and putting it back, the cases
// that keep evidence or hold an account's data, the list of organizations and the operators' own
// audit log.
#include "links_store.hpp"
#include "moderation_store.hpp"
#include "objects_store.hpp"
#include "orgs_store.hpp"
#include "routes/common.hpp"
#include "routes/linked_objects.hpp"
#include "routes/routes.hpp"

#include <algorithm>

namespace cloud {

namespace {

// Copyright strikes that close an account.
constexpr std::int64_t strikes_to_close = 3;

// Used both to filter the list and to check a new status. The error messages in list_reports and
// handle_report spell the states out, so a new one has to be added there too.
const std::vector<std::string> report_states = {"open", "actioned", "dismissed"};
const std::vector<std::string> takedown_reasons = {"copyright", "csam", "ncii", "abuse",
                                                   "other"};

// An exact match, so "Open" is not "open".
bool one_of(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

json report_json(const ReportRow& r) {
    return {{"id", r.id},
            {"reason", r.reason},
            {"details", r.details},
            {"contact", r.contact},
            {"status", r.status},
            {"resolution", r.resolution},
            {"createdAt", r.created_at},
            {"link",
             {{"token", r.token},
              {"title", r.title ? json(*r.title) : json(nullptr)},
              {"email", r.email ? json(*r.email) : json(nullptr)},
              {"off", r.off},
              {"takenDown", r.taken_down}}}};
}

// Without a status in the query, only the open reports are listed.
void list_reports(Context& ctx) {
    require_operator(ctx);
    std::string status = ctx.query_value("status").value_or("open");
    if (!one_of(report_states, status))
        throw ApiError(400, "bad_request", "A report is open, actioned or dismissed.");
    json reports = json::array();
    for (const auto& r : ModerationStore(ctx.service.database()).reports(status))
        reports.push_back(report_json(r));
    ctx.json_answer(200, {{"reports", reports}});
}

// Sets a report's status and resolution without touching the link it is about; taking that down is
// a separate request to take_down.
void handle_report(Context& ctx) {
    User op = require_operator(ctx);
    auto& s = ctx.service;
    ModerationStore moderation(s.database());
    auto report = moderation.report(ctx.param("id"));
    if (!report)
        throw ApiError(404, "not_found", "There's no such report.");
    json body = ctx.body();
    std::string status = text_field(body, "status");
    if (!one_of(report_states, status))
        throw ApiError(400, "bad_request", "A report is open, actioned or dismissed.");
    std::string resolution = trim(text_field(body, "resolution"));
    // The old status isn't looked at, so a handled report can be opened again or its resolution
    // rewritten. Setting it to "open" leaves no audit entry.
    moderation.set_report(report->id, status, resolution, s.now());
    if (status != "open")
        s.store().audit(op.id, "report." + status, report->owner_id,
                        json{{"report", report->id}, {"link", report->token}}.dump(), s.now());
    // Read again from the store, because `report` still holds the values from before the change.
    ctx.json_answer(200, report_json(*moderation.report(report->id)));
}

// Throws the 404 itself, so take_down and restore can use the link without a check of their own.
// It is a copy from before their changes.
Link path_link(Context& ctx) {
    auto link = LinksStore(ctx.service.database()).find(ctx.param("token"));
    if (!link)
        throw ApiError(404, "not_found", "There's no such link.");
    return *link;
}

// The mail is a courtesy: having no mailer, no address or a failed send gives false, which the
// operator sees as `emailed`, and the takedown stands either way.
bool tell_sharer(Service& s, const std::string& email, const Link& link) {
    if (!s.mailer() || email.empty())
        return false;
    std::string what = link.title ? "“" + *link.title + "”" : "a link you shared";
    try {
        s.mailer()->send({email, "A Velmora link of yours was taken down",
                          "We took down " + what + " on Velmora after a report. It no longer "
                              "plays, and its files can't be fetched. Reply to this email if you "
                              "think this is a mistake.",
                          "takedown", ""});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void take_down(Context& ctx) {
    User op = require_operator(ctx);
    auto& s = ctx.service;
    Link link = path_link(ctx);
    std::string reason = text_field(ctx.body(), "reason");
    if (!one_of(takedown_reasons, reason))
        throw ApiError(400, "bad_request",
                       "The reason is copyright, csam, ncii, abuse or other.");
    ModerationStore moderation(s.database());
    moderation.take_down(link.token, s.now());
    auto owner = s.store().user_by_id(link.user_id);
    std::int64_t strikes = moderation.strikes(link.user_id);
    bool close = false;
    json evidence = nullptr;
    if (reason == "copyright") {
        // With two strikes before, add_strike gives 3, which reaches strikes_to_close and closes
        // the account.
        strikes = moderation.add_strike(link.user_id);
        close = strikes >= strikes_to_close;
    } else if (reason == "csam") {
        close = true;
        // The case gets the ids of the objects behind this one link, not of everything the account
        // holds. What open_case returns is answered as `evidence`, which is null for the other
        // reasons.
        auto ids = linked_object_ids(s, {link});
        evidence = moderation.open_case(link.user_id, "csam",
                                        std::vector<std::string>(ids.begin(), ids.end()),
                                        std::nullopt, s.now());
    }
    bool closed = moderation.closed(link.user_id);
    // An account already closed isn't closed again and gets no second "user.ban" entry, yet
    // `closed` is still answered as true. When the owner's record is gone there is nothing to
    // close.
    if (close && !closed && owner) {
        moderation.close(link.user_id, reason, s.now());
        s.store().revoke_sessions_of(link.user_id, "", s.now());
        s.store().audit(op.id, "user.ban", link.user_id, json{{"reason", reason}}.dump(), s.now());
        closed = true;
    }
    // The owner is tested first, so the email is never read from a missing account.
    bool emailed = owner && tell_sharer(s, owner->email, link);
    s.store().audit(op.id, "link.takedown", link.user_id,
                    json{{"link", link.token}, {"reason", reason}}.dump(), s.now());
    ctx.json_answer(200, {{"strikes", strikes},
                          {"closed", closed},
                          {"emailed", emailed},
                          {"evidence", evidence}});
}

// Only the link comes back. Strikes, a closed account and an open case from the takedown are not
// touched here.
void restore(Context& ctx) {
    User op = require_operator(ctx);
    Link link = path_link(ctx);
    ModerationStore(ctx.service.database()).restore(link.token);
    ctx.service.store().audit(op.id, "link.restore", link.user_id,
                              json{{"link", link.token}}.dump(), ctx.service.now());
    ctx.json_answer(200, {{"status", true}});
}

// An account that no longer exists keeps its id, with null for email and name, so its cases can
// still be listed.
json account_json(Service& s, const std::string& user_id) {
    auto user = s.store().user_by_id(user_id);
    if (!user)
        return {{"id", user_id}, {"email", nullptr}, {"name", nullptr}};
    return {{"id", user->id}, {"email", user->email}, {"name", user->name}};
}

void list_cases(Context& ctx) {
    require_operator(ctx);
    auto& s = ctx.service;
    json cases = json::array();
    for (const auto& c : ModerationStore(s.database()).cases())
        cases.push_back({{"id", c.id},
                         {"reason", c.reason},
                         {"account", account_json(s, c.user_id)},
                         {"objects", c.objects},
                         {"reportNumber", c.report_number},
                         {"days", c.days ? json(*c.days) : json(nullptr)},
                         {"createdAt", c.created_at}});
    ctx.json_answer(200, {{"cases", cases}});
}

// Like path_link, it throws the 404 itself and returns a copy, which close_case relies on.
ModerationCase path_case(Context& ctx) {
    auto c = ModerationStore(ctx.service.database()).find_case(ctx.param("id"));
    if (!c)
        throw ApiError(404, "not_found", "There's no such case.");
    return *c;
}

// The number is free text of 1 to 200 bytes after trimming, and it also goes into the audit entry.
// The case stays open.
void record_report_number(Context& ctx) {
    User op = require_operator(ctx);
    ModerationCase c = path_case(ctx);
    std::string number = trim(text_field(ctx.body(), "reportNumber"));
    if (number.empty() || number.size() > 200)
        throw ApiError(400, "bad_request", "Enter the report number.");
    ModerationStore(ctx.service.database()).set_report_number(c.id, number);
    ctx.service.store().audit(op.id, "case.reported", c.user_id,
                              json{{"case", c.id}, {"reportNumber", number}}.dump(),
                              ctx.service.now());
    ctx.json_answer(200, {{"status", true}});
}

// The case is read before it is closed, so its kind and account are still at hand for the audit
// entry afterwards. Ending a hold is logged as "user.release", any other case as "case.close".
void close_case(Context& ctx) {
    User op = require_operator(ctx);
    auto& s = ctx.service;
    ModerationCase c = path_case(ctx);
    ObjectsStore objects(s.database(), s.objects());
    ModerationStore(s.database()).close_case(c, objects);
    s.store().audit(op.id, c.hold() ? "user.release" : "case.close", c.user_id,
                    json{{"case", c.id}}.dump(), s.now());
    ctx.json_answer(200, {{"status", true}});
}

void list_orgs(Context& ctx) {
    require_operator(ctx);
    auto& s = ctx.service;
    OrgsStore orgs(s.database());
    json list = json::array();
    // A missing `q` is searched as empty text. The member count comes from loading each
    // organization's people, so this makes one more store call per organization listed.
    for (const auto& o : orgs.all(lower(trim(ctx.query_value("q").value_or("")))))
        list.push_back({{"id", o.id},
                        {"name", o.name},
                        {"createdAt", o.created_at},
                        {"members", orgs.people(o.id).size()},
                        {"poolBytes", o.pool_bytes},
                        {"sharingOff", o.sharing_off}});
    ctx.json_answer(200, {{"orgs", list}});
}

// Falls back to the id itself, which keeps entries readable when the account is gone or the target
// isn't an account.
std::string who(Service& s, const std::string& id) {
    if (auto user = s.store().user_by_id(id))
        return user->email;
    return id;
}

void audit_log(Context& ctx) {
    require_operator(ctx);
    auto& s = ctx.service;
    json entries = json::array();
    // The newest 500 entries, with no way to page further back; the id settles the order of
    // entries with the same time.
    for (const auto& r : s.database().query(
             "SELECT id, at, actor_id, action, target_id, detail FROM audit "
             "ORDER BY at DESC, id DESC LIMIT 500",
             {})) {
        // Details come in three forms. A JSON object is passed on as it is, empty text, as written
        // when an impersonation starts, becomes {}, and other text is wrapped as {"note": text},
        // so the reader always gets an object.
        json detail = parse_json(r.text("detail"));
        if (!detail.is_object())
            detail = r.text("detail").empty() ? json::object() : json{{"note", r.text("detail")}};
        entries.push_back({{"id", r.text("id")},
                           {"at", r.integer("at")},
                           {"action", r.text("action")},
                           {"target", who(s, r.text("target_id"))},
                           {"actor", who(s, r.text("actor_id"))},
                           {"detail", detail}});
    }
    ctx.json_answer(200, {{"entries", entries}});
}

} // namespace

// The names in braces must match what the handlers ask ctx.param for: "token" in path_link, "id"
// in handle_report and path_case.
void add_admin_safety_routes(Router& router) {
    router.add("GET", "/v1/admin/reports", list_reports);
    router.add("POST", "/v1/admin/reports/{id}", handle_report);
    router.add("POST", "/v1/admin/links/{token}/takedown", take_down);
    router.add("POST", "/v1/admin/links/{token}/restore", restore);
    router.add("GET", "/v1/admin/cases", list_cases);
    router.add("POST", "/v1/admin/cases/{id}", record_report_number);
    router.add("DELETE", "/v1/admin/cases/{id}", close_case);
    router.add("GET", "/v1/admin/orgs", list_orgs);
    router.add("GET", "/v1/admin/audit", audit_log);
}

} // namespace cloud
