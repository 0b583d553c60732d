// An organization's files as its admins manage them, and invite codes sent by mail.
#include "links_store.hpp"
#include "objects_store.hpp"
#include "routes/common.hpp"
#include "routes/linked_objects.hpp"
#include "routes/orgs_common.hpp"
#include "routes/routes.hpp"

#include <charconv>

namespace cloud {

namespace {

// Gives an organization's admins a paged list of the files kept there, deletion in batches and
// invite codes by mail. Each handler starts with org_access and then ties what the request names
// to that organization, so ids or codes from elsewhere have no effect. The batch actions report
// partial results instead of failing as a whole: delete_files counts what it deleted and what it
// kept for links, and email_invite separates the addresses mailed from those held back by the rate
// limit.
constexpr std::int64_t files_page = 100;
// The error message in delete_files names this number too.
constexpr std::size_t delete_batch = 100;
// The activity entry carries the full count but just the first few names, which keeps it short.
constexpr std::size_t names_logged = 5;
// Invite mails an organization may send within a minute; the rest are answered as not sent.
constexpr std::int64_t invite_mails_per_minute = 20;
// Also spelled out in email_invite's error message.
constexpr std::size_t invite_addresses = 500;

// Missing means 0, the first page. An offset that is present but empty, negative, too large or
// followed by other text is refused.
std::int64_t offset_of(Context& ctx) {
    std::string text = ctx.query_value("offset").value_or("0");
    std::int64_t offset = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), offset);
    if (error != std::errc() || end != text.data() + text.size() || offset < 0)
        throw ApiError(400, "bad_request", "offset is a whole number.");
    return offset;
}

std::string name_of(const std::string& key) {
    std::size_t slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

void list_files(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    // A sort order can't be passed as a query parameter, so the request merely picks one of two
    // fixed texts; any value but "age" means largest first. The id breaks ties, so files of equal
    // size or age keep their order from page to page.
    std::string order = ctx.query_value("sort").value_or("size") == "age"
                            ? "b.created_at ASC, b.id"
                            : "b.size DESC, b.id";
    // The join keeps files whose user record is gone; their owner is then null in the answer.
    auto rows = ctx.service.database().query(
        "SELECT b.id, b.object_key, b.size, b.content_type, b.created_at, b.user_id, u.name FROM "
        "objects b LEFT JOIN users u ON u.id = b.user_id WHERE b.org_id = $1 ORDER BY " + order +
            " LIMIT $2 OFFSET $3",
        {a.org.id, files_page, offset_of(ctx)});
    auto linked = linked_in_org(ctx.service, a.org.id);
    json files = json::array();
    for (const auto& r : rows)
        files.push_back({{"id", r.text("id")},
                         {"name", name_of(r.text("object_key"))},
                         {"size", r.integer("size")},
                         {"contentType", r.text("content_type")},
                         {"createdAt", r.integer("created_at")},
                         {"owner", r.null("name") ? json(nullptr) : json(r.text("name"))},
                         {"linked", linked.contains(r.text("id"))}});
    ctx.json_answer(200, {{"files", files}});
}

void delete_files(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    json body = ctx.body();
    auto ids = body.find("ids");
    // An empty list is allowed and answers with zeros.
    if (ids == body.end() || !ids->is_array() || ids->size() > delete_batch)
        throw ApiError(400, "bad_request", "Send at most 100 file ids at a time.");
    bool include_linked = body.value("includeLinked", false);
    // Read once for the whole batch, before anything is deleted.
    auto linked = linked_in_org(ctx.service, a.org.id);
    ObjectsStore objects(ctx.service.database(), ctx.service.objects());
    std::int64_t deleted = 0, freed = 0, kept = 0;
    json names = json::array();
    for (const auto& id : *ids) {
        if (!id.is_string())
            continue;
        auto object = objects.find_object(id.get<std::string>());
        // Ids that are unknown or belong elsewhere are passed over without a word and appear in
        // none of the counts.
        if (!object || object->org_id != a.org.id)
            continue;
        // Linked files survive unless the request sets includeLinked; the number kept is returned
        // as "linked". For three ids, one linked, one from elsewhere and one free file of 10
        // bytes, the answer is deleted 1, freed 10, linked 1.
        if (linked.contains(object->id) && !include_linked) {
            ++kept;
            continue;
        }
        objects.delete_object(object->id);
        ++deleted;
        // The size and name come from the copy loaded before the deletion.
        freed += object->size;
        if (names.size() < names_logged)
            names.push_back(name_of(object->key));
    }
    if (deleted > 0)
        log_org(ctx, a.org.id, "files.deleted", {{"n", deleted}, {"freed", freed}, {"names", names}});
    ctx.json_answer(200, {{"deleted", deleted}, {"freed", freed}, {"linked", kept}});
}

void email_invite(Context& ctx) {
    auto& s = ctx.service;
    OrgAccess a = org_access(ctx, true);
    auto invite = OrgsStore(s.database()).invite(ctx.param("code"));
    // The code must belong to the organization in the path; another organization's code looks the
    // same as an unknown one.
    if (!invite || invite->org_id != a.org.id)
        throw ApiError(404, "not_found", "There's no such code.");
    if (!s.mailer())
        throw ApiError(404, "no_email", "Velmora's servers can't send email yet.");
    json body = ctx.body();
    auto emails = body.find("emails");
    if (emails == body.end() || !emails->is_array() || emails->empty() || emails->size() > invite_addresses)
        throw ApiError(400, "bad_request", "Give between 1 and 500 email addresses.");
    // The note is optional and is cut at 2000 bytes, not refused.
    std::string note = trim(text_field(body, "message")).substr(0, 2000);
    json sent = json::array(), not_sent = json::array();
    for (const auto& raw : *emails) {
        std::string email = checked_email(raw.is_string() ? raw.get<std::string>() : "");
        // Counts each address against the organization's minute: a count of 20 still sends, 21
        // doesn't. Unlike s.limit it doesn't end the request, so the caller learns which addresses
        // to try again.
        if (s.store().hit("org-invite-mail:" + a.org.id, 60, s.now()) > invite_mails_per_minute) {
            not_sent.push_back(email);
            continue;
        }
        std::string text = "You're invited to join " + a.org.name + " on Velmora.\n\n" +
                           (note.empty() ? "" : note + "\n\n") + "Your invite code: " + invite->code +
                           "\n\nOpen Velmora, go to Account, and type the code under Join one.\n";
        s.mailer()->send({email, "Join " + a.org.name + " on Velmora", text, "org-invite", invite->code});
        // "Sent" means handed to the mailer; nothing here waits for delivery.
        sent.push_back(email);
    }
    // No entry when the rate limit held back all the addresses.
    if (!sent.empty())
        log_org(ctx, a.org.id, "invite.emailed", {{"code", invite->code}, {"n", sent.size()}});
    ctx.json_answer(200, {{"sent", sent}, {"notSent", not_sent}});
}

} // namespace

void add_org_files_routes(Router& router) {
    router.add("GET", "/v1/orgs/{id}/files", list_files);
    router.add("POST", "/v1/orgs/{id}/files/delete", delete_files);
    router.add("POST", "/v1/orgs/{id}/invites/{code}/email", email_invite);
}

} // namespace cloud
