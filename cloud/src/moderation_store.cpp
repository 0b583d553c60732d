/*
 * Keeps operators' decisions on accounts, links, reports and cases in the database. Nothing is
 * cached, so each answer comes from the rows as they are at the call. An account's closure and
 * strikes live on its users row, a takedown on the links row, and a report is read back joined to
 * its link and owner. Only close_case takes several steps: it drops the case, deletes its evidence
 * and, after the account's last case, passes the held files on for removal through ObjectsStore.
 */
#include "moderation_store.hpp"

#include "crypto.hpp"
#include "objects_store.hpp"

#include <nlohmann/json.hpp>

namespace cloud {

namespace {

ModerationCase to_case(const db::Row& r) {
    ModerationCase c;
    c.id = r.text("id");
    c.user_id = r.text("user_id");
    c.reason = r.text("reason");
    c.report_number = r.text("report_number");
    c.days = db::optional_integer(r, "days");
    c.created_at = r.integer("created_at");
    // Parsing with exceptions off turns malformed text into a value that is no array, so the case
    // still loads, with an empty list. Entries that aren't strings are skipped: ["a", 5, "b"]
    // gives "a" and "b".
    auto ids = nlohmann::json::parse(r.text("objects"), nullptr, false);
    if (ids.is_array())
        for (const auto& id : ids)
            if (id.is_string())
                c.objects.push_back(id.get<std::string>());
    return c;
}

// Reads one row selected with report_columns. `off` and `taken_down` come from separate columns,
// so a link can be both at once; a NULL title or email stays unset.
ReportRow to_report(const db::Row& r) {
    ReportRow out;
    out.id = r.text("id");
    out.token = r.text("token");
    out.reason = r.text("reason");
    out.details = r.text("details");
    out.contact = r.text("contact");
    out.status = r.text("status");
    out.resolution = r.text("resolution");
    out.created_at = r.integer("created_at");
    if (!r.null("title"))
        out.title = r.text("title");
    if (!r.null("email"))
        out.email = r.text("email");
    out.owner_id = r.text("user_id");
    out.off = !r.null("revoked_at");
    out.taken_down = !r.null("removed_at");
    return out;
}

// Callers append their WHERE clause, hence the space at the end. The inner join leaves out a
// report whose link row is gone, while the left join keeps one whose owner has no users row, with
// a NULL email.
const char* report_columns =
    "SELECT r.id, r.token, r.reason, r.details, r.contact, r.status, r.resolution, r.created_at, "
    "l.title, l.user_id, l.revoked_at, l.removed_at, u.email FROM link_reports r "
    "JOIN links l ON l.token = r.token LEFT JOIN users u ON u.id = l.user_id ";

} // namespace

// An unknown user has no matching row and so counts as not closed.
bool ModerationStore::closed(const std::string& user) {
    return !db_.query("SELECT id FROM users WHERE id = $1 AND closed_at IS NOT NULL", {user})
                .empty();
}

std::int64_t ModerationStore::strikes(const std::string& user) {
    auto rows = db_.query("SELECT strikes FROM users WHERE id = $1", {user});
    return rows.empty() ? 0 : rows.front().integer("strikes");
}

// Closing an account again overwrites the earlier time and reason; the strikes stay as they are.
void ModerationStore::close(const std::string& user, const std::string& reason, std::int64_t now) {
    db_.query("UPDATE users SET closed_at = $2, closed_reason = $3 WHERE id = $1",
              {user, now, reason});
}

void ModerationStore::reopen(const std::string& user) {
    db_.query("UPDATE users SET closed_at = NULL, closed_reason = '' WHERE id = $1", {user});
}

std::int64_t ModerationStore::add_strike(const std::string& user) {
    // Adding and reading in one statement means two strikes given at the same moment both count:
    // from 1, one caller gets 2 and the other 3. An unknown user gets 0.
    auto rows = db_.query("UPDATE users SET strikes = strikes + 1 WHERE id = $1 RETURNING strikes",
                          {user});
    return rows.empty() ? 0 : rows.front().integer("strikes");
}

std::string ModerationStore::open_case(const std::string& user, const std::string& reason,
                                       const std::vector<std::string>& objects,
                                       std::optional<std::int64_t> days, std::int64_t now) {
    std::string id = crypto::random_id();
    // A missing period is stored as NULL and not as 0, which keeps "no period" apart from a period
    // of zero days.
    db_.query("INSERT INTO cases (id, user_id, reason, objects, days, created_at) "
              "VALUES ($1, $2, $3, $4, $5, $6)",
              {id, user, reason, nlohmann::json(objects).dump(),
               days ? db::Value{*days} : db::Value{nullptr}, now});
    return id;
}

std::vector<ModerationCase> ModerationStore::cases() {
    std::vector<ModerationCase> out;
    // The id settles ties, so cases opened in the same millisecond keep a steady order.
    for (const auto& r : db_.query("SELECT * FROM cases ORDER BY created_at DESC, id", {}))
        out.push_back(to_case(r));
    return out;
}

std::optional<ModerationCase> ModerationStore::find_case(const std::string& id) {
    auto rows = db_.query("SELECT * FROM cases WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return to_case(rows.front());
}

void ModerationStore::set_report_number(const std::string& id, const std::string& number) {
    db_.query("UPDATE cases SET report_number = $2 WHERE id = $1", {id, number});
}

void ModerationStore::close_case(const ModerationCase& c, ObjectsStore& objects) {
    // The row goes first, so the query for remaining cases below finds only others. From here on
    // the evidence list is known only from `c`, which the caller must have loaded beforehand.
    db_.query("DELETE FROM cases WHERE id = $1", {c.id});
    if (!c.hold())
        for (const auto& id : c.objects)
            objects.delete_object(id);
    // Another open case still needs the account's held files. With two cases open, closing the
    // first deletes its own evidence at most; closing the second releases the held files.
    if (!db_.query("SELECT id FROM cases WHERE user_id = $1 LIMIT 1", {c.user_id}).empty())
        return;
    std::vector<std::string> kept;
    // Both tables change in one transaction, so an interruption leaves each id either still held
    // or queued for removal, never lost between the two.
    db_.transaction([&](db::Connection& t) {
        for (const auto& r : t.query("DELETE FROM held_objects WHERE user_id = $1 "
                                     "RETURNING object_id",
                                     {c.user_id})) {
            kept.push_back(r.text("object_id"));
            t.query("INSERT INTO object_removals (object_id, created_at) VALUES ($1, $2)",
                    {kept.back(), c.created_at});
        }
    });
    // Called only after the transaction has returned, so the file work doesn't run inside it.
    if (!kept.empty())
        objects.finish_removals();
}

// The prefix repeats legal_hold_reason, which ModerationCase::hold tests, so the two must change
// together. A reason such as "legal_hold_court" matches.
bool ModerationStore::held(const std::string& user) {
    return !db_.query("SELECT id FROM cases WHERE user_id = $1 AND reason LIKE 'legal_hold%' "
                      "LIMIT 1",
                      {user})
                .empty();
}

std::vector<ReportRow> ModerationStore::reports(const std::string& status) {
    std::vector<ReportRow> out;
    for (const auto& r : db_.query(std::string(report_columns) +
                                       "WHERE r.status = $1 ORDER BY r.created_at DESC, r.id "
                                       "LIMIT 500",
                                   {status}))
        out.push_back(to_report(r));
    return out;
}

std::optional<ReportRow> ModerationStore::report(const std::string& id) {
    auto rows = db_.query(std::string(report_columns) + "WHERE r.id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return to_report(rows.front());
}

void ModerationStore::set_report(const std::string& id, const std::string& status,
                                 const std::string& resolution, std::int64_t now) {
    db_.query("UPDATE link_reports SET status = $2, resolution = $3, handled_at = $4 WHERE id = $1",
              {id, status, resolution, now});
}

// A repeated takedown keeps the first time: taken down at 1000 and again at 2000, the link still
// says 1000.
void ModerationStore::take_down(const std::string& token, std::int64_t now) {
    db_.query("UPDATE links SET removed_at = $2 WHERE token = $1 AND removed_at IS NULL",
              {token, now});
}

// Clears only the takedown. A link that also has revoked_at set stays revoked.
void ModerationStore::restore(const std::string& token) {
    db_.query("UPDATE links SET removed_at = NULL WHERE token = $1", {token});
}

bool ModerationStore::taken_down(const std::string& token) {
    return !db_.query("SELECT token FROM links WHERE token = $1 AND removed_at IS NOT NULL",
                      {token})
                .empty();
}

} // namespace cloud
