/*
 * Stores the comments on Library items and the reports people file, and turns their rows into
 * structs. A comment takes its organization from its item, while a report carries its own, so the
 * two are looked up differently. Reports are settled by changing their status and stay in the
 * table; comments can be hidden reversibly or deleted for good.
 */
#include "library_talk_store.hpp"

namespace cloud {

namespace {

// Filled by position, so the order must match the struct's fields. The name comes from a LEFT JOIN
// and becomes empty when the author has no users row.
LibraryComment to_comment(const db::Row& r) {
    return {r.text("id"),          r.text("item_id"),           r.text("user_id"),
            r.null("name") ? "" : r.text("name"), r.text("text"), db::optional_text(r, "parent_id"),
            r.integer("hidden") != 0, r.integer("created_at")};
}

LibraryReport to_report(const db::Row& r) {
    return {r.text("id"),
            r.text("org_id"),
            r.text("item_id"),
            r.text("item_title"),
            db::optional_text(r, "comment_id"),
            db::optional_text(r, "comment_text"),
            r.null("reporter_id") ? "" : r.text("reporter_id"),
            r.text("reason"),
            r.text("details"),
            r.text("status"),
            r.integer("created_at")};
}

db::Value value(const std::optional<std::string>& v) {
    return v ? db::Value{*v} : db::Value{nullptr};
}

} // namespace

// With with_hidden true, $2 is 1 and the second test lets every row through; with false it is 0
// and only rows with hidden = 0 remain. Comments written at the same moment are ordered by id.
std::vector<LibraryComment> LibraryTalkStore::comments(const std::string& item_id, bool with_hidden) {
    std::vector<LibraryComment> out;
    for (const auto& r : db_.query("SELECT c.*, u.name FROM library_comments c LEFT JOIN users u ON "
                                   "u.id = c.user_id WHERE c.item_id = $1 AND (c.hidden = 0 OR $2 = "
                                   "1) ORDER BY c.created_at, c.id",
                                   {item_id, std::int64_t{with_hidden}}))
        out.push_back(to_comment(r));
    return out;
}

// Joins the item to check the organization, so a comment from another one gives none. Hidden
// comments are returned too.
std::optional<LibraryComment> LibraryTalkStore::comment(const std::string& org_id, const std::string& id) {
    auto rows = db_.query("SELECT c.*, u.name FROM library_comments c JOIN library_items i ON i.id = "
                          "c.item_id LEFT JOIN users u ON u.id = c.user_id WHERE c.id = $1 AND "
                          "i.org_id = $2",
                          {id, org_id});
    if (rows.empty())
        return std::nullopt;
    return to_comment(rows.front());
}

// The hidden flag isn't written, so a new comment takes the column's default whatever the struct
// says.
void LibraryTalkStore::add_comment(const LibraryComment& c) {
    db_.query("INSERT INTO library_comments (id, item_id, user_id, parent_id, text, created_at) "
              "VALUES ($1, $2, $3, $4, $5, $6)",
              {c.id, c.item_id, c.user_id, value(c.parent_id), c.text, c.created_at});
}

void LibraryTalkStore::hide_comment(const std::string& id, bool hidden) {
    db_.query("UPDATE library_comments SET hidden = $2 WHERE id = $1", {id, std::int64_t{hidden}});
}

// Takes direct replies along, so none is left pointing at a missing parent.
void LibraryTalkStore::delete_comment(const std::string& id) {
    db_.query("DELETE FROM library_comments WHERE id = $1 OR parent_id = $1", {id});
}

// The item's title and the comment's text are stored in the report itself, so reading it needs no
// join. The status isn't inserted and starts at the column's default.
void LibraryTalkStore::add_report(const LibraryReport& r) {
    db_.query("INSERT INTO library_reports (id, org_id, item_id, item_title, comment_id, "
              "comment_text, reporter_id, reason, details, created_at) VALUES ($1, $2, $3, $4, $5, "
              "$6, $7, $8, $9, $10)",
              {r.id, r.org_id, r.item_id, r.item_title, value(r.comment_id), value(r.comment_text),
               r.reporter_id, r.reason, r.details, r.created_at});
}

std::vector<LibraryReport> LibraryTalkStore::open_reports(const std::string& org_id) {
    std::vector<LibraryReport> out;
    for (const auto& r : db_.query("SELECT * FROM library_reports WHERE org_id = $1 AND status = "
                                   "'open' ORDER BY created_at DESC, id",
                                   {org_id}))
        out.push_back(to_report(r));
    return out;
}

// Finds a report whatever its status, unlike open_reports.
std::optional<LibraryReport> LibraryTalkStore::report(const std::string& org_id, const std::string& id) {
    auto rows = db_.query("SELECT * FROM library_reports WHERE org_id = $1 AND id = $2", {org_id, id});
    if (rows.empty())
        return std::nullopt;
    return to_report(rows.front());
}

// Any status other than 'open' takes the report off the open list. The time is overwritten on each
// call, so it shows the latest change.
void LibraryTalkStore::settle(const std::string& id, const std::string& status, std::int64_t now) {
    db_.query("UPDATE library_reports SET status = $2, handled_at = $3 WHERE id = $1", {id, status, now});
}

} // namespace cloud
