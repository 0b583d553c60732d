/*
 * Keeps script review links, their comments and their reports in three database tables, turning
 * rows into structs and back. Changes to a link or its comment list also raise the link's
 * `changes` count, which `version` reads without loading the script text, so a caller can tell
 * whether an earlier answer still holds. Work that touches several rows runs in one transaction,
 * so the count and the data move together. Comments stored as pending go through a notice cycle:
 * `due_notices` lists the links that may send one, and `take_notice` claims a link and hands its
 * pending comments over.
 */
#include "script_links_store.hpp"

namespace cloud {

using db::Row;
using db::Value;

namespace {

// An absent value is bound as SQL NULL, so that nullopt survives the trip to the database and
// back.
Value value_of(const std::optional<std::int64_t>& number) {
    return number ? Value(*number) : Value(nullptr);
}

Value value_of(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value(nullptr);
}

// Reads columns by name, so a query that feeds it has to select everything in `link_columns`.
ScriptLink to_link(const Row& r) {
    ScriptLink l;
    l.token = r.text("token");
    l.user_id = r.text("user_id");
    l.script_path = r.text("script_path");
    l.title = r.text("title");
    l.text = r.text("text");
    l.plain_text = r.text("plain_text");
    l.revision = r.integer("revision");
    l.comments_on = r.integer("comments_on") != 0;
    l.email_comments = r.integer("email_comments") != 0;
    l.created_at = r.integer("created_at");
    l.removed_at = db::optional_integer(r, "removed_at");
    l.changes = r.integer("changes");
    return l;
}

ScriptComment to_comment(const Row& r) {
    ScriptComment c;
    c.id = r.text("id");
    c.parent_id = r.at("parent_id");
    c.name = r.text("name");
    c.text = r.text("text");
    c.quote = r.at("quote");
    // `anchor_start` alone decides whether there is an anchor; `add_comment` writes the three
    // anchor columns together or leaves all three NULL.
    if (!r.null("anchor_start"))
        c.anchor = ScriptAnchor{r.integer("anchor_start"), r.integer("anchor_end"),
                                r.integer("anchor_revision")};
    c.created_at = r.integer("created_at");
    c.resolved_at = db::optional_integer(r, "resolved_at");
    c.by_owner = r.integer("by_owner") != 0;
    return c;
}

// Thrown inside `take_notice`'s transaction to undo the claim, and caught in that same method, so
// callers don't see it.
struct NothingToNotice : std::exception {};

// Takes the caller's connection so the count rises in the same transaction as the change it stands
// for. The addition is done in SQL rather than from a value read earlier, so two writers at once
// both count.
void changed(db::Connection& c, const std::string& token) {
    c.query("UPDATE script_links SET changes = changes + 1 WHERE token = $1", {token});
}

// Shared by the SELECTs and by the INSERT in `create`, whose placeholders follow this order: $1 to
// $11 for `token` to `removed_at`, then a literal 0 for `changes`. A column added or moved here
// must be matched there.
const char* const link_columns =
    "token, user_id, script_path, title, text, plain_text, revision, comments_on, "
    "email_comments, created_at, removed_at, changes";

} // namespace

// A new link starts at 0 changes whatever `l.changes` holds. A conflict with an existing row
// becomes false; other database errors reach the caller.
bool ScriptLinksStore::create(const ScriptLink& l) {
    try {
        db_.query(std::string("INSERT INTO script_links (") + link_columns +
                      ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, 0)",
                  {l.token, l.user_id, l.script_path, l.title, l.text, l.plain_text, l.revision,
                   std::int64_t{l.comments_on}, std::int64_t{l.email_comments}, l.created_at,
                   value_of(l.removed_at)});
        return true;
    } catch (const db::Conflict&) {
        return false;
    }
}

std::optional<ScriptLink> ScriptLinksStore::find(const std::string& token) {
    auto rows = db_.query(
        std::string("SELECT ") + link_columns + " FROM script_links WHERE token = $1", {token});
    if (rows.empty())
        return std::nullopt;
    return to_link(rows.front());
}

std::optional<ScriptLinksStore::Version> ScriptLinksStore::version(const std::string& token) {
    auto rows = db_.query("SELECT changes, removed_at FROM script_links WHERE token = $1", {token});
    if (rows.empty())
        return std::nullopt;
    return Version{rows.front().integer("changes"), !rows.front().null("removed_at")};
}

std::optional<ScriptLink> ScriptLinksStore::of_path(const std::string& user_id,
                                                    const std::string& path) {
    auto rows = db_.query(std::string("SELECT ") + link_columns +
                              " FROM script_links WHERE user_id = $1 AND script_path = $2",
                          {user_id, path});
    if (rows.empty())
        return std::nullopt;
    return to_link(rows.front());
}

// The owner, creation time and removal time in `l` are not written; removal goes through
// `set_removed`. True means there was no conflict, not that a row matched: an unknown token also
// gives true.
bool ScriptLinksStore::update(const ScriptLink& l) {
    try {
        db_.query("UPDATE script_links SET script_path = $2, title = $3, text = $4, "
                  "plain_text = $5, revision = $6, comments_on = $7, email_comments = $8, "
                  "changes = changes + 1 "
                  "WHERE token = $1",
                  {l.token, l.script_path, l.title, l.text, l.plain_text, l.revision,
                   std::int64_t{l.comments_on}, std::int64_t{l.email_comments}});
        return true;
    } catch (const db::Conflict&) {
        return false;
    }
}

// Comments, reports and the link go in one transaction, so a failure can't leave a link stripped
// of its comments. The result depends only on whether the link's own row was there.
bool ScriptLinksStore::remove(const std::string& token) {
    bool removed = false;
    db_.transaction([&](db::Connection& c) {
        c.query("DELETE FROM script_comments WHERE token = $1", {token});
        c.query("DELETE FROM script_link_reports WHERE token = $1", {token});
        removed =
            !c.query("DELETE FROM script_links WHERE token = $1 RETURNING token", {token}).empty();
    });
    return removed;
}

// Takes the link down or, with nullopt, puts it back by storing NULL. Its comments and reports
// stay, unlike with `remove`.
void ScriptLinksStore::set_removed(const std::string& token, std::optional<std::int64_t> at) {
    db_.query("UPDATE script_links SET removed_at = $2, changes = changes + 1 WHERE token = $1",
              {token, value_of(at)});
}

void ScriptLinksStore::add_comment(const std::string& token, const ScriptComment& c, bool pending) {
    db_.transaction([&](db::Connection& conn) {
        conn.query("INSERT INTO script_comments (id, token, parent_id, name, text, quote, "
                   "anchor_start, anchor_end, anchor_revision, created_at, resolved_at, by_owner, "
                   "pending) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
                   {c.id, token, value_of(c.parent_id), c.name, c.text, value_of(c.quote),
                    c.anchor ? Value(c.anchor->start) : Value(nullptr),
                    c.anchor ? Value(c.anchor->end) : Value(nullptr),
                    c.anchor ? Value(c.anchor->revision) : Value(nullptr), c.created_at,
                    value_of(c.resolved_at), std::int64_t{c.by_owner}, std::int64_t{pending}});
        changed(conn, token);
    });
}

std::vector<ScriptComment> ScriptLinksStore::comments(const std::string& token) {
    std::vector<ScriptComment> out;
    // The id breaks ties between comments made in the same millisecond, so the order is the same
    // on each read.
    for (const auto& r : db_.query("SELECT * FROM script_comments WHERE token = $1 "
                                   "ORDER BY created_at, id",
                                   {token}))
        out.push_back(to_comment(r));
    return out;
}

std::optional<ScriptComment> ScriptLinksStore::comment(const std::string& token,
                                                       const std::string& id) {
    auto rows =
        db_.query("SELECT * FROM script_comments WHERE token = $1 AND id = $2", {token, id});
    if (rows.empty())
        return std::nullopt;
    return to_comment(rows.front());
}

// A time marks the comment resolved and nullopt reopens it. The token must match as well as the
// id, so an id from another link finds nothing and gives false.
bool ScriptLinksStore::resolve_comment(const std::string& token, const std::string& id,
                                       std::optional<std::int64_t> at) {
    bool found = false;
    db_.transaction([&](db::Connection& c) {
        found = !c.query("UPDATE script_comments SET resolved_at = $3 WHERE token = $1 AND "
                         "id = $2 RETURNING id",
                         {token, id, value_of(at)})
                     .empty();
        changed(c, token);
    });
    return found;
}

bool ScriptLinksStore::delete_comment(const std::string& token, const std::string& id) {
    bool removed = false;
    db_.transaction([&](db::Connection& c) {
        // Replies are found by their `parent_id`. They don't affect the result, which tells only
        // whether the comment itself was there.
        c.query("DELETE FROM script_comments WHERE token = $1 AND parent_id = $2", {token, id});
        removed = !c.query("DELETE FROM script_comments WHERE token = $1 AND id = $2 RETURNING id",
                           {token, id})
                       .empty();
        changed(c, token);
    });
    return removed;
}

// An empty `reporter_id` is stored as NULL. Reports don't raise the link's `changes`.
void ScriptLinksStore::add_report(const ScriptReport& r) {
    db_.query("INSERT INTO script_link_reports (id, token, reason, details, contact, "
              "reporter_id, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7)",
              {r.id, r.token, r.reason, r.details, r.contact,
               r.reporter_id.empty() ? Value(nullptr) : Value(r.reporter_id), r.created_at});
}

std::vector<ScriptReport> ScriptLinksStore::reports(const std::string& token) {
    std::vector<ScriptReport> out;
    for (const auto& r : db_.query(
             "SELECT * FROM script_link_reports WHERE token = $1 ORDER BY created_at", {token}))
        out.push_back({r.text("id"), r.text("token"), r.text("reason"), r.text("details"),
                       r.text("contact"), r.text("reporter_id"), r.integer("created_at")});
    return out;
}

// DISTINCT gives a link once however many comments wait on it. A link never noticed has a NULL
// `noticed_at` and counts as due. This claims nothing, so another request may still take the
// notice before the caller does.
std::vector<std::string> ScriptLinksStore::due_notices(std::int64_t quiet_since) {
    std::vector<std::string> out;
    for (const auto& r : db_.query("SELECT DISTINCT l.token FROM script_comments c "
                                   "JOIN script_links l ON l.token = c.token WHERE c.pending = 1 "
                                   "AND (l.noticed_at IS NULL OR l.noticed_at <= $1)",
                                   {quiet_since}))
        out.push_back(r.text("token"));
    return out;
}

// The conditional UPDATE is the claim. With `noticed_at` 900, `quiet_since` 1000 and `now` 1600,
// the first call matches and sets 1600; a second with the same `quiet_since` finds 1600 > 1000,
// matches no row and returns empty. The comments stop being pending once this commits, so a caller
// that then fails to send them won't get them here again.
std::vector<ScriptComment> ScriptLinksStore::take_notice(const std::string& token,
                                                         std::int64_t quiet_since,
                                                         std::int64_t now) {
    std::vector<ScriptComment> out;
    try {
        db_.transaction([&](db::Connection& c) {
            // The claim and the hand-over are one step: two requests at once send one notice.
            if (c.query("UPDATE script_links SET noticed_at = $3 WHERE token = $1 "
                        "AND (noticed_at IS NULL OR noticed_at <= $2) RETURNING token",
                        {token, quiet_since, now})
                    .empty())
                return;
            for (const auto& r : c.query("SELECT * FROM script_comments WHERE token = $1 AND "
                                         "pending = 1 ORDER BY created_at, id",
                                         {token}))
                out.push_back(to_comment(r));
            // By id: a comment that arrives meanwhile keeps waiting for the next notice.
            for (const auto& comment : out)
                c.query("UPDATE script_comments SET pending = 0 WHERE token = $1 AND id = $2",
                        {token, comment.id});
            // A claim without comments must not stand: a fresh `noticed_at` would make the next
            // comment wait out a quiet period though no notice was sent. Throwing rolls it back to
            // its old value.
            if (out.empty())
                throw NothingToNotice();
        });
    } catch (const NothingToNotice&) {
        out.clear(); // the claim was rolled back
    }
    return out;
}

} // namespace cloud
