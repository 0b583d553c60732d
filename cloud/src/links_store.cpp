/*
 * Keeps share links in SQL tables, together with what hangs on them by token: replaced revisions,
 * invites, codes, comments, views, answers and reports. Rows become structs through the converters
 * at the top, and absent optional values are written as NULL. Where requests could race, the check
 * and the write are one statement, and the rows it returns tell the caller whether it took effect.
 * Where two tables must agree, or several rows go together, the statements share a transaction.
 * Lookups by a comment's, view's or code's id also match the token, so an id from another link
 * finds nothing.
 */
#include "links_store.hpp"

#include "crypto.hpp"
#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace cloud {

using db::Params;
using db::Row;
using db::Value;

namespace {

// Turns a missing value into SQL NULL, so that it reads back as missing and not as an empty
// string.
Value value_of(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value(nullptr);
}

Value value_of(const std::optional<std::int64_t>& number) {
    return number ? Value(*number) : Value(nullptr);
}

// Expects a full row of `links`, as `SELECT *` gives; the callers check for an empty result first.
Link to_link(const Row& r) {
    Link l;
    l.token = r.text("token");
    l.user_id = r.text("user_id");
    l.org_id = r.text("org_id");
    l.manifest_object_id = r.text("manifest_object_id");
    l.title = optional_text(r, "title");
    l.project_id = optional_text(r, "project_id");
    l.access = r.text("access");
    l.comments_on = r.integer("comments_on") != 0;
    l.email_comments = r.integer("email_comments") != 0;
    // The list is stored as JSON text. Parsing with exceptions off turns malformed text into a
    // value that isn't an array, so the link still loads with an empty list; entries that aren't
    // strings are dropped.
    auto sites = nlohmann::json::parse(r.text("embed_sites"), nullptr, false);
    if (sites.is_array())
        for (const auto& site : sites)
            if (site.is_string())
                l.embed_sites.push_back(site.get<std::string>());
    l.revision = r.integer("revision");
    l.created_at = r.integer("created_at");
    l.views = r.integer("views");
    l.last_viewed_at = optional_integer(r, "last_viewed_at");
    l.revoked_at = optional_integer(r, "revoked_at");
    return l;
}

// `at` is kept in the `at_ms` column. The comment's `seq` isn't carried over: it serves only to
// order the query.
LinkComment to_comment(const Row& r) {
    LinkComment c;
    c.id = r.text("id");
    c.parent_id = optional_text(r, "parent_id");
    c.name = r.text("name");
    c.text = r.text("text");
    c.at = optional_integer(r, "at_ms");
    c.step_id = optional_text(r, "step_id");
    c.revision = optional_integer(r, "revision");
    c.created_at = r.integer("created_at");
    c.resolved_at = optional_integer(r, "resolved_at");
    c.by_owner = r.integer("by_owner") != 0;
    return c;
}

LinkView to_view(const Row& r) {
    LinkView v;
    v.id = r.text("id");
    v.token = r.text("token");
    v.revision = r.integer("revision");
    v.kind = r.text("kind");
    v.source = r.text("source");
    v.device = r.text("device");
    v.site = optional_text(r, "site");
    v.viewer_id = optional_text(r, "viewer_id");
    v.name = optional_text(r, "name");
    // Stored as whole milliseconds and handed out as seconds: 12345 becomes 12.345. An unknown
    // duration stays unset instead of turning into 0.
    if (!r.null("duration_ms"))
        v.duration = static_cast<double>(r.integer("duration_ms")) / 1000.0;
    v.watched = r.integer("watched");
    v.furthest = r.integer("furthest");
    v.completed = r.integer("completed") != 0;
    v.stretches = r.text("stretches");
    v.steps = r.text("steps");
    v.created_at = r.integer("created_at");
    v.updated_at = r.integer("updated_at");
    return v;
}

} // namespace

// False means a unique key was already taken and nothing was written, so the caller's token isn't
// in use for this link. An empty `org_id` is stored as NULL, and the view count starts at 0
// whatever `l.views` says.
bool LinksStore::create(const Link& l) {
    // The partial unique index on (user_id, project_id) keeps one live link per project, also
    // when two devices publish at once.
    auto rows = db_.query(
        "INSERT INTO links (token, user_id, org_id, manifest_object_id, title, project_id, access, "
        "comments_on, email_comments, embed_sites, revision, created_at, views) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, 0) "
        "ON CONFLICT DO NOTHING RETURNING token",
        {l.token, l.user_id, l.org_id.empty() ? Value(nullptr) : Value(l.org_id),
         l.manifest_object_id, value_of(l.title), value_of(l.project_id), l.access,
         std::int64_t{l.comments_on ? 1 : 0}, std::int64_t{l.email_comments ? 1 : 0},
         nlohmann::json(l.embed_sites).dump(), l.revision, l.created_at});
    return !rows.empty();
}

// At most one row can match, because of the unique index that `create` relies on. Revoked links
// are left out, so a project can be published again after its link was revoked.
std::optional<Link> LinksStore::live_for_project(const std::string& user_id,
                                                 const std::string& project_id) {
    auto rows = db_.query("SELECT * FROM links WHERE user_id = $1 AND project_id = $2 AND "
                          "revoked_at IS NULL",
                          {user_id, project_id});
    if (rows.empty())
        return std::nullopt;
    return to_link(rows.front());
}

// Keeps the token, so links already shared show the new manifest. With revision 3 on manifest A,
// publishing B saves (3, A) among the old revisions and leaves the link at revision 4 with B.
void LinksStore::replace_manifest(const std::string& token, const std::string& manifest_object_id,
                                  const std::optional<std::string>& title, std::int64_t now) {
    db_.transaction([&](db::Connection& c) {
        // Has to run before the update, which overwrites the manifest id and revision copied here.
        // The transaction keeps a failure between the two from leaving a revision saved but not
        // replaced.
        c.query("INSERT INTO link_revisions (token, revision, manifest_object_id, replaced_at) "
                "SELECT token, revision, manifest_object_id, $2 FROM links WHERE token = $1",
                {token, now});
        // COALESCE keeps the present title when none is given.
        c.query("UPDATE links SET manifest_object_id = $2, title = COALESCE($3, title), "
                "revision = revision + 1 WHERE token = $1",
                {token, manifest_object_id, value_of(title)});
    });
}

// Finds only revisions that have been replaced. The current one lives in `links`, so asking for it
// here gives none.
std::optional<LinkRevision> LinksStore::old_revision(const std::string& token,
                                                     std::int64_t revision) {
    auto rows = db_.query("SELECT * FROM link_revisions WHERE token = $1 AND revision = $2",
                          {token, revision});
    if (rows.empty())
        return std::nullopt;
    const Row& r = rows.front();
    return LinkRevision{r.integer("revision"), r.text("manifest_object_id"),
                        r.integer("replaced_at")};
}

// Revoked links are returned too; a caller that wants a live one must look at `revoked_at`.
std::optional<Link> LinksStore::find(const std::string& token) {
    auto rows = db_.query("SELECT * FROM links WHERE token = $1", {token});
    if (rows.empty())
        return std::nullopt;
    return to_link(rows.front());
}

// Newest first, revoked links included. The token settles the order of links created at the same
// time, so the list stays stable between calls.
std::vector<Link> LinksStore::of_user(const std::string& user_id) {
    std::vector<Link> out;
    for (const auto& row : db_.query(
             "SELECT * FROM links WHERE user_id = $1 ORDER BY created_at DESC, token", {user_id}))
        out.push_back(to_link(row));
    return out;
}

// The condition on `revoked_at` keeps the first revocation's time when a link is revoked again.
// The row itself stays, so `find` can still tell a revoked link from an unknown one.
void LinksStore::revoke(const std::string& token, std::int64_t now) {
    db_.query("UPDATE links SET revoked_at = $2 WHERE token = $1 AND revoked_at IS NULL",
              {token, now});
}

void LinksStore::set_access(const std::string& token, const std::string& access) {
    db_.query("UPDATE links SET access = $2 WHERE token = $1", {token, access});
}

// Both switches are written each time, so to change one the caller must pass the other's present
// value.
void LinksStore::set_comment_settings(const std::string& token, bool comments_on,
                                      bool email_comments) {
    db_.query("UPDATE links SET comments_on = $2, email_comments = $3 WHERE token = $1",
              {token, std::int64_t{comments_on ? 1 : 0}, std::int64_t{email_comments ? 1 : 0}});
}

// Replaces the whole list. It is written as a JSON array of strings, the form `to_link` reads
// back; an empty list is stored as "[]".
void LinksStore::set_embed_sites(const std::string& token, const std::vector<std::string>& sites) {
    db_.query("UPDATE links SET embed_sites = $2 WHERE token = $1",
              {token, nlohmann::json(sites).dump()});
}

// Addresses are lowercased here, on removal and in `invited`, so capitals make no difference; all
// three must keep doing it or they stop matching. A second invite for the same address returns
// false and leaves the first one's source and time as they were.
bool LinksStore::add_invite(const std::string& token, const std::string& email,
                            const std::string& source, std::int64_t now) {
    auto rows = db_.query("INSERT INTO link_invites (id, token, email, source, created_at) "
                          "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (token, email) DO NOTHING "
                          "RETURNING id",
                          {crypto::random_id(), token, lower(email), source, now});
    return !rows.empty();
}

// True only if there was an invite to remove.
bool LinksStore::remove_invite(const std::string& token, const std::string& email) {
    auto rows = db_.query("DELETE FROM link_invites WHERE token = $1 AND email = $2 RETURNING id",
                          {token, lower(email)});
    return !rows.empty();
}

// Answers from the invites alone; the link's access setting and whether it was revoked aren't
// considered.
bool LinksStore::invited(const std::string& token, const std::string& email) {
    return !db_.query("SELECT id FROM link_invites WHERE token = $1 AND email = $2",
                      {token, lower(email)})
                .empty();
}

// In the order they were added, then by address for those added at the same time.
std::vector<LinkInvite> LinksStore::invites(const std::string& token) {
    std::vector<LinkInvite> out;
    for (const auto& r : db_.query(
             "SELECT * FROM link_invites WHERE token = $1 ORDER BY created_at, email", {token}))
        out.push_back({r.text("id"), r.text("email"), r.text("source"), r.integer("created_at")});
    return out;
}

// The count of uses starts at 0 whatever `c.uses` holds. False means the link already has this
// code; the same code may exist on another link, since uniqueness is per token.
bool LinksStore::add_code(const std::string& token, const LinkCode& c) {
    auto rows = db_.query("INSERT INTO link_codes (id, token, code, max_uses, uses, created_at) "
                          "VALUES ($1, $2, $3, $4, 0, $5) ON CONFLICT (token, code) DO NOTHING "
                          "RETURNING id",
                          {c.id, token, c.code, c.max_uses, c.created_at});
    return !rows.empty();
}

// Takes the code's id, not its text, and returns false when this link has no such code.
bool LinksStore::remove_code(const std::string& token, const std::string& id) {
    return !db_.query("DELETE FROM link_codes WHERE token = $1 AND id = $2 RETURNING id",
                      {token, id})
                .empty();
}

std::vector<LinkCode> LinksStore::codes(const std::string& token) {
    std::vector<LinkCode> out;
    for (const auto& r :
         db_.query("SELECT * FROM link_codes WHERE token = $1 ORDER BY created_at, code", {token}))
        out.push_back({r.text("id"), r.text("code"), r.integer("max_uses"), r.integer("uses"),
                       r.integer("created_at")});
    return out;
}

// A `max_uses` of 0 means no limit. With a limit of 2, `uses` goes from 0 to 1 to 2, and the third
// try matches no row and returns false. An unknown code gives the same false, so the caller can't
// tell the two apart.
bool LinksStore::use_code(const std::string& token, const std::string& code) {
    // One statement, so two viewers racing for the last use can't both get it.
    return !db_.query("UPDATE link_codes SET uses = uses + 1 WHERE token = $1 AND code = $2 "
                      "AND (max_uses = 0 OR uses < max_uses) RETURNING id",
                      {token, code})
                .empty();
}

// A comment starts unresolved, whatever `c.resolved_at` holds. Its `seq` is one above the link's
// highest, or 1 for the first comment, where MAX gives NULL and COALESCE turns that into 0.
void LinksStore::add_comment(const std::string& token, const LinkComment& c) {
    db_.query("INSERT INTO link_comments (id, token, parent_id, name, text, at_ms, step_id, "
              "revision, created_at, resolved_at, by_owner, seq) "
              "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, NULL, $10, "
              "(SELECT COALESCE(MAX(seq), 0) + 1 FROM link_comments WHERE token = $2))",
              {c.id, token, value_of(c.parent_id), c.name, c.text, value_of(c.at),
               value_of(c.step_id), value_of(c.revision), c.created_at,
               std::int64_t{c.by_owner ? 1 : 0}});
}

// `seq` orders comments whose `created_at` is the same, so they come back in the order they were
// added. Replies are in the same flat list and are tied to their comment by `parent_id`.
std::vector<LinkComment> LinksStore::comments(const std::string& token) {
    std::vector<LinkComment> out;
    for (const auto& r : db_.query(
             "SELECT * FROM link_comments WHERE token = $1 ORDER BY created_at, seq", {token}))
        out.push_back(to_comment(r));
    return out;
}

std::optional<LinkComment> LinksStore::comment(const std::string& token, const std::string& id) {
    auto rows = db_.query("SELECT * FROM link_comments WHERE token = $1 AND id = $2", {token, id});
    if (rows.empty())
        return std::nullopt;
    return to_comment(rows.front());
}

// Passing no time writes NULL, which opens the comment again. Replies aren't touched.
void LinksStore::resolve_comment(const std::string& token, const std::string& id,
                                 std::optional<std::int64_t> at) {
    db_.query("UPDATE link_comments SET resolved_at = $3 WHERE token = $1 AND id = $2",
              {token, id, value_of(at)});
}

// Deletes the comment with its replies at every depth, all or nothing. For A with replies B and C,
// it queues both while handling A, deletes A, then handles C and B in the same way. The result
// tells whether the comment itself was there.
bool LinksStore::delete_comment(const std::string& token, const std::string& id) {
    bool found = false;
    db_.transaction([&](db::Connection& c) {
        // A stack of ids still to handle, used in place of recursion.
        std::vector<std::string> pending{id};
        while (!pending.empty()) {
            std::string next = pending.back();
            pending.pop_back();
            // The direct replies are collected before their parent is deleted, so they are found
            // even if the table reacts to that delete.
            for (const auto& r : c.query("SELECT id FROM link_comments WHERE token = $1 AND "
                                         "parent_id = $2",
                                         {token, next}))
                pending.push_back(r.text("id"));
            auto gone =
                c.query("DELETE FROM link_comments WHERE token = $1 AND id = $2 RETURNING id",
                        {token, next});
            // Only the first id decides the result; replies removed along the way don't count.
            if (next == id)
                found = !gone.empty();
        }
    });
    return found;
}

void LinksStore::add_view(const LinkView& v) {
    db_.transaction([&](db::Connection& c) {
        c.query("INSERT INTO link_views (id, token, revision, kind, source, site, device, "
                "duration_ms, viewer_id, name, watched, furthest, completed, stretches, steps, "
                "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, 0, 0, "
                "0, '', '[]', $11, $11)",
                {v.id, v.token, v.revision, v.kind, v.source, value_of(v.site), v.device,
                 v.duration ? Value(static_cast<std::int64_t>(std::llround(*v.duration * 1000)))
                            : Value(nullptr),
                 value_of(v.viewer_id), value_of(v.name), v.created_at});
        // Counted in the same transaction as the insert, so `views` can't drift from the views
        // added when one of the statements fails.
        c.query("UPDATE links SET views = views + 1, last_viewed_at = $2 WHERE token = $1",
                {v.token, v.created_at});
    });
}

std::optional<LinkView> LinksStore::view(const std::string& token, const std::string& id) {
    auto rows = db_.query("SELECT * FROM link_views WHERE token = $1 AND id = $2", {token, id});
    if (rows.empty())
        return std::nullopt;
    return to_view(rows.front());
}

// Overwrites the progress columns with what the caller passes, so `v` must carry the full present
// state and not just the change. Source, device, name and duration stay as first recorded.
void LinksStore::update_view(const LinkView& v) {
    db_.transaction([&](db::Connection& c) {
        c.query("UPDATE link_views SET watched = $3, furthest = $4, completed = $5, "
                "stretches = $6, steps = $7, updated_at = $8 WHERE token = $1 AND id = $2",
                {v.token, v.id, v.watched, v.furthest, std::int64_t{v.completed ? 1 : 0},
                 v.stretches, v.steps, v.updated_at});
        // The time only moves forward. If the link was last viewed at 500, an update stamped 480
        // leaves it there, so reports arriving out of order don't set it back.
        c.query("UPDATE links SET last_viewed_at = $2 WHERE token = $1 AND "
                "(last_viewed_at IS NULL OR last_viewed_at < $2)",
                {v.token, v.updated_at});
    });
}

// `since` is inclusive. Newest come first, so when there are more than `limit` it is the oldest
// that are left out.
std::vector<LinkView> LinksStore::views_since(const std::string& token, std::int64_t since,
                                              std::size_t limit) {
    std::vector<LinkView> out;
    for (const auto& r : db_.query("SELECT * FROM link_views WHERE token = $1 AND created_at >= $2 "
                                   "ORDER BY created_at DESC, id LIMIT $3",
                                   {token, since, static_cast<std::int64_t>(limit)}))
        out.push_back(to_view(r));
    return out;
}

// The aggregate gives one row even when the link has no answers, so the first gets COUNT 0 and
// `seq` 1. HAVING then lets the row through only below the cap: with a cap of 100, an answer is
// accepted at 99 and refused at 100. The cap counts all of the link's answers, over every step and
// revision.
bool LinksStore::add_answer(const LinkAnswer& a, std::int64_t cap) {
    // One statement, so answers racing for the last places can't pass the cap together; `seq`
    // keeps the order they arrived in (times have whole seconds only).
    auto rows = db_.query(
        "INSERT INTO link_answers (id, token, viewer_id, step_id, revision, value, created_at, seq) "
        "SELECT $1, $2, $3, $4, $5, $6, $7, COALESCE(MAX(seq), 0) + 1 FROM link_answers "
        "WHERE token = $2 HAVING COUNT(*) < $8 RETURNING id",
        {a.id, a.token, value_of(a.viewer_id), a.step_id, a.revision, a.value, a.created_at, cap});
    return !rows.empty();
}

// Reads in pages: pass 0 first, then the `seq` of the last answer received. Since `seq` starts at
// 1, 0 skips nothing, and answers that arrive between two calls turn up on a later page.
std::vector<LinkAnswer> LinksStore::answers(const std::string& token, std::int64_t after,
                                            std::size_t limit) {
    std::vector<LinkAnswer> out;
    for (const auto& r : db_.query("SELECT * FROM link_answers WHERE token = $1 AND seq > $2 "
                                   "ORDER BY seq LIMIT $3",
                                   {token, after, static_cast<std::int64_t>(limit)})) {
        LinkAnswer a;
        a.id = r.text("id");
        a.token = r.text("token");
        a.viewer_id = optional_text(r, "viewer_id");
        a.step_id = r.text("step_id");
        a.revision = r.integer("revision");
        a.value = r.text("value");
        a.created_at = r.integer("created_at");
        // Handed out so the caller can pass it back as `after`.
        a.seq = r.integer("seq");
        out.push_back(std::move(a));
    }
    return out;
}

// An empty `reporter_id`, for a report without a known reporter, is stored as NULL.
void LinksStore::add_report(const LinkReport& r) {
    db_.query("INSERT INTO link_reports (id, token, reason, details, contact, reporter_id, "
              "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7)",
              {r.id, r.token, r.reason, r.details, r.contact,
               r.reporter_id.empty() ? Value(nullptr) : Value(r.reporter_id), r.created_at});
}

// Oldest first, for this one link.
std::vector<LinkReport> LinksStore::reports(const std::string& token) {
    std::vector<LinkReport> out;
    for (const auto& r :
         db_.query("SELECT * FROM link_reports WHERE token = $1 ORDER BY created_at", {token}))
        out.push_back({r.text("id"), r.text("token"), r.text("reason"), r.text("details"),
                       r.text("contact"), r.text("reporter_id"), r.integer("created_at")});
    return out;
}

} // namespace cloud
