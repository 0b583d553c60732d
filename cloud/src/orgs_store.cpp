/*
 * Reads and writes organizations, their members, departures, invites and activity, going to the
 * database on each call and keeping nothing in memory. Rows become structs through the to_
 * helpers, which read columns by name, so a joined row can feed two of them. A person's membership
 * and departure are kept opposite: add_member() clears the departure and remove_member() writes
 * one, each in a single transaction. The methods don't check who is asking; that is up to the
 * caller.
 */
#include "orgs_store.hpp"

#include "crypto.hpp"

namespace cloud {

using db::Row;

namespace {

// with_orgs() spells the same columns with an `o.` prefix. A new column that to_org() reads must
// go into both lists, or one of the two kinds of query hands it a row without that column.
constexpr const char* org_columns = "id, name, created_at, admin_two_factor, sharing_off, leaving, "
                                    "uploads, per_person_bytes, pool_bytes";
// The prefix means each query using this list must name org_members `m`.
constexpr const char* member_columns = "m.org_id, m.user_id, m.role, m.via, m.joined_at, m.limit_bytes";
constexpr const char* invite_columns =
    "code, org_id, role, uses, max_uses, expires_at, note, created_at";

Org to_org(const Row& r) {
    Org o;
    o.id = r.text("id");
    o.name = r.text("name");
    o.created_at = r.integer("created_at");
    o.admin_two_factor = r.integer("admin_two_factor") != 0;
    o.sharing_off = r.integer("sharing_off") != 0;
    o.leaving = r.text("leaving");
    o.uploads = r.text("uploads");
    o.per_person_bytes = db::optional_integer(r, "per_person_bytes");
    o.pool_bytes = r.integer("pool_bytes");
    return o;
}

OrgMember to_member(const Row& r) {
    return {r.text("org_id"),       r.text("user_id"), r.text("role"), r.text("via"),
            r.integer("joined_at"), db::optional_integer(r, "limit_bytes")};
}

OrgInvite to_invite(const Row& r) {
    return {r.text("code"),
            r.text("org_id"),
            r.text("role"),
            r.integer("uses"),
            db::optional_integer(r, "max_uses"),
            db::optional_integer(r, "expires_at"),
            r.text("note"),
            r.integer("created_at")};
}

// Turns none into SQL NULL, the counterpart of db::optional_integer() on reading. Both branches
// are spelled as db::Value because the conditional needs one common type.
db::Value optional_value(std::optional<std::int64_t> v) {
    return v ? db::Value(*v) : db::Value(nullptr);
}

} // namespace

// Only four columns are written. The rest take the table's defaults, while the returned Org
// carries the struct's own initial values, so the two must agree. No member is added: the first
// admin needs a separate add_member().
Org OrgsStore::create(const std::string& name, std::int64_t pool_bytes, std::int64_t now) {
    Org o;
    o.id = crypto::random_id();
    o.name = name;
    o.created_at = now;
    o.pool_bytes = pool_bytes;
    db_.query("INSERT INTO orgs (id, name, created_at, pool_bytes) VALUES ($1, $2, $3, $4)",
              {o.id, o.name, now, pool_bytes});
    return o;
}

std::optional<Org> OrgsStore::find(const std::string& id) {
    auto rows = db_.query(std::string("SELECT ") + org_columns + " FROM orgs WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return to_org(rows.front());
}

// `name_part` must already be lower-case, since it is compared with LOWER(name): "Acme" would
// match nothing, "acme" finds "Acme Ltd". An empty text matches every name.
std::vector<Org> OrgsStore::all(const std::string& name_part) {
    std::vector<Org> list;
    for (const auto& r : db_.query(std::string("SELECT ") + org_columns +
                                       " FROM orgs WHERE LOWER(name) LIKE $1 ORDER BY name, id",
                                   {"%" + name_part + "%"}))
        list.push_back(to_org(r));
    return list;
}

// Writes all of these columns at once, so start from a freshly read Org and change what is needed;
// a field left at its initial value overwrites the stored one. pool_bytes is not among them, and a
// change to it in `o` is not saved.
void OrgsStore::save_settings(const Org& o) {
    db_.query("UPDATE orgs SET name = $2, admin_two_factor = $3, sharing_off = $4, leaving = $5, "
              "uploads = $6, per_person_bytes = $7 WHERE id = $1",
              {o.id, o.name, std::int64_t{o.admin_two_factor}, std::int64_t{o.sharing_off},
               o.leaving, o.uploads, optional_value(o.per_person_bytes)});
}

std::optional<OrgMember> OrgsStore::member(const std::string& org_id, const std::string& user_id) {
    auto rows = db_.query(std::string("SELECT ") + member_columns +
                              " FROM org_members m WHERE m.org_id = $1 AND m.user_id = $2",
                          {org_id, user_id});
    if (rows.empty())
        return std::nullopt;
    return to_member(rows.front());
}

namespace {

// Memberships with their organizations, for a WHERE clause on `m` and `o`.
std::string with_orgs(const std::string& where) {
    // Result columns come back without their prefix. to_org() can read "id" and "name" because the
    // member list has neither; adding one there would make the two clash. `where` becomes part of
    // the SQL, so it must be fixed text with values passed as $1, $2.
    return std::string("SELECT ") + member_columns +
           ", o.id, o.name, o.created_at, o.admin_two_factor, o.sharing_off, o.leaving, "
           "o.uploads, o.per_person_bytes, o.pool_bytes FROM org_members m JOIN orgs o ON "
           "o.id = m.org_id WHERE " +
           where;
}

} // namespace

std::vector<std::pair<Org, OrgMember>> OrgsStore::orgs_of(const std::string& user_id) {
    std::vector<std::pair<Org, OrgMember>> list;
    for (const auto& r : db_.query(with_orgs("m.user_id = $1 ORDER BY o.name, o.id"), {user_id}))
        list.emplace_back(to_org(r), to_member(r));
    return list;
}

// None covers both an unknown organization and a person who isn't in it, as the join gives no row
// in either case.
std::optional<std::pair<Org, OrgMember>> OrgsStore::membership(const std::string& org_id,
                                                               const std::string& user_id) {
    auto rows = db_.query(with_orgs("m.org_id = $1 AND m.user_id = $2"), {org_id, user_id});
    if (rows.empty())
        return std::nullopt;
    return std::pair{to_org(rows.front()), to_member(rows.front())};
}

std::vector<OrgPerson> OrgsStore::people(const std::string& org_id) {
    std::vector<OrgPerson> list;
    // The sum is a subquery so that each member stays one row: joining objects directly would
    // repeat a member with three files three times. COALESCE makes it 0 for someone who stored
    // nothing.
    std::string sql = std::string("SELECT ") + member_columns +
                      ", u.name, u.email, (SELECT COALESCE(SUM(size), 0) FROM objects b WHERE "
                      "b.org_id = m.org_id AND b.user_id = m.user_id) AS used FROM org_members m "
                      "JOIN users u ON u.id = m.user_id WHERE m.org_id = $1 "
                      "ORDER BY u.name, u.email";
    for (const auto& r : db_.query(sql, {org_id}))
        list.push_back({to_member(r), r.text("name"), r.text("email"), r.integer("used")});
    return list;
}

bool OrgsStore::add_member(const OrgMember& m) {
    bool added = false;
    db_.transaction([&](db::Connection& c) {
        // Someone already in the organization keeps their row and role, and the conflict returns
        // nothing, so `added` is false. limit_bytes isn't written here, even if `m` has one;
        // set_limit() does that.
        added = c.query("INSERT INTO org_members (org_id, user_id, role, via, joined_at) VALUES "
                        "($1, $2, $3, $4, $5) ON CONFLICT (org_id, user_id) DO NOTHING "
                        "RETURNING user_id",
                        {m.org_id, m.user_id, m.role, m.via, m.joined_at})
                    .size() == 1;
        // Coming back: what they left behind is theirs again to move.
        if (added)
            c.query("DELETE FROM org_departures WHERE org_id = $1 AND user_id = $2",
                    {m.org_id, m.user_id});
    });
    return added;
}

void OrgsStore::set_role(const std::string& org_id, const std::string& user_id,
                         const std::string& role) {
    db_.query("UPDATE org_members SET role = $3 WHERE org_id = $1 AND user_id = $2",
              {org_id, user_id, role});
}

// None stores NULL and so takes away a limit set earlier.
void OrgsStore::set_limit(const std::string& org_id, const std::string& user_id,
                          std::optional<std::int64_t> limit_bytes) {
    db_.query("UPDATE org_members SET limit_bytes = $3 WHERE org_id = $1 AND user_id = $2",
              {org_id, user_id, optional_value(limit_bytes)});
}

void OrgsStore::remove_member(const std::string& org_id, const std::string& user_id,
                              std::int64_t now, std::optional<std::int64_t> deletes_at) {
    // One transaction, so nobody is out of the organization without a departure on record.
    // join_by_domain() relies on that record: without it, the next sign-in would add the person
    // straight back.
    db_.transaction([&](db::Connection& c) {
        c.query("DELETE FROM org_members WHERE org_id = $1 AND user_id = $2", {org_id, user_id});
        // Clears an earlier departure so that the insert below leaves just one, with the new
        // times.
        c.query("DELETE FROM org_departures WHERE org_id = $1 AND user_id = $2", {org_id, user_id});
        c.query("INSERT INTO org_departures (org_id, user_id, left_at, deletes_at) VALUES ($1, $2, "
                "$3, $4)",
                {org_id, user_id, now, optional_value(deletes_at)});
    });
}

// COUNT gives one row even when nothing matches, so front() has a row to read. set_role() and
// remove_member() don't consult this number.
std::int64_t OrgsStore::admins(const std::string& org_id) {
    return db_
        .query("SELECT COUNT(*) AS n FROM org_members WHERE org_id = $1 AND role = 'admin'",
               {org_id})
        .front()
        .integer("n");
}

// The outer optional tells whether a departure is on record; the inner one is none when it was
// recorded without a deletion time.
std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>>
OrgsStore::departure(const std::string& org_id, const std::string& user_id) {
    auto rows = db_.query(
        "SELECT left_at, deletes_at FROM org_departures WHERE org_id = $1 AND user_id = $2",
        {org_id, user_id});
    if (rows.empty())
        return std::nullopt;
    return std::make_pair(rows.front().integer("left_at"),
                          db::optional_integer(rows.front(), "deletes_at"));
}

// Values are paired with invite_columns by position, so a change to that list must be made here
// too. `uses` is stored as given, and a fresh invite should carry 0.
void OrgsStore::add_invite(const OrgInvite& i) {
    db_.query(std::string("INSERT INTO org_invites (") + invite_columns +
                  ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
              {i.code, i.org_id, i.role, i.uses, optional_value(i.max_uses),
               optional_value(i.expires_at), i.note, i.created_at});
}

// Spent and expired invites are listed too; the code settles the order of those made at the same
// time.
std::vector<OrgInvite> OrgsStore::invites(const std::string& org_id) {
    std::vector<OrgInvite> list;
    for (const auto& r :
         db_.query(std::string("SELECT ") + invite_columns +
                       " FROM org_invites WHERE org_id = $1 ORDER BY created_at DESC, code",
                   {org_id}))
        list.push_back(to_invite(r));
    return list;
}

// Only looks: an expired or used-up invite is still returned. use_invite() is what checks and
// counts.
std::optional<OrgInvite> OrgsStore::invite(const std::string& code) {
    auto rows = db_.query(std::string("SELECT ") + invite_columns + " FROM org_invites WHERE code = $1",
                          {code});
    if (rows.empty())
        return std::nullopt;
    return to_invite(rows.front());
}

// Matching org_id as well keeps one organization from deleting another's invite.
bool OrgsStore::delete_invite(const std::string& org_id, const std::string& code) {
    return !db_.query("DELETE FROM org_invites WHERE org_id = $1 AND code = $2 RETURNING code",
                      {org_id, code})
                .empty();
}

// With max_uses 5 and uses 4 the update passes and the returned invite shows uses 5; the next call
// finds 5 < 5 false and gets none. An invite whose expires_at equals `now` has expired. Unknown,
// spent and expired codes all answer none alike.
std::optional<OrgInvite> OrgsStore::use_invite(const std::string& code, std::int64_t now) {
    // One statement both checks and counts, so two people can't take a code's last use.
    auto rows = db_.query(std::string("UPDATE org_invites SET uses = uses + 1 WHERE code = $1 AND "
                                      "(max_uses IS NULL OR uses < max_uses) AND (expires_at IS "
                                      "NULL OR expires_at > $2) RETURNING ") +
                              invite_columns,
                          {code, now});
    if (rows.empty())
        return std::nullopt;
    return to_invite(rows.front());
}

// Counts by the object's org_id alone, so files of people who have left still count until their
// records go.
std::int64_t OrgsStore::used_bytes(const std::string& org_id) {
    return db_.query("SELECT COALESCE(SUM(size), 0) AS n FROM objects WHERE org_id = $1", {org_id})
        .front()
        .integer("n");
}

std::int64_t OrgsStore::used_bytes(const std::string& org_id, const std::string& user_id) {
    return db_
        .query("SELECT COALESCE(SUM(size), 0) AS n FROM objects WHERE org_id = $1 AND user_id = $2",
               {org_id, user_id})
        .front()
        .integer("n");
}

void OrgsStore::log(const std::string& org_id, const std::string& actor_id, bool by_operator,
                    const std::string& kind, const nlohmann::json& details, std::int64_t now) {
    db_.transaction([&](db::Connection& c) {
        // Each organization has its own numbering: its first entry gets 1, and after a highest seq
        // of 41 the next gets 42. activity() pages by this number, not by time.
        std::int64_t seq =
            c.query("SELECT COALESCE(MAX(seq), 0) + 1 AS n FROM org_activity WHERE org_id = $1",
                    {org_id})
                .front()
                .integer("n");
        c.query("INSERT INTO org_activity (id, org_id, seq, at, actor_id, by_operator, kind, "
                "details) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                {crypto::random_id(), org_id, seq, now, actor_id, std::int64_t{by_operator}, kind,
                 details.dump()});
    });
}

// Newest first, in pages: pass the lowest seq of one page as `before` to get the next. With
// entries 1 to 120 and a limit of 50, the first page is 120 to 71 and `before` 71 gives 70 to 21.
// The LEFT JOIN keeps entries whose actor has no row in users.
std::vector<OrgActivity> OrgsStore::activity(const std::string& org_id,
                                             std::optional<std::int64_t> before,
                                             std::int64_t limit) {
    std::vector<OrgActivity> list;
    auto rows = db_.query(
        "SELECT a.id, a.seq, a.at, a.actor_id, a.by_operator, a.kind, a.details, u.name FROM "
        "org_activity a LEFT JOIN users u ON u.id = a.actor_id WHERE a.org_id = $1 AND a.seq < $2 "
        "ORDER BY a.seq DESC, a.id DESC LIMIT $3",
        {org_id, before.value_or(INT64_MAX), limit});
    for (const auto& r : rows) {
        // Parsing with exceptions off marks bad text as discarded, and it becomes an empty object
        // below, so one unreadable entry doesn't fail the whole page.
        auto details = nlohmann::json::parse(r.text("details"), nullptr, false);
        list.push_back({r.text("id"), r.integer("seq"), r.integer("at"), r.text("actor_id"),
                        r.text("name"), r.integer("by_operator") != 0, r.text("kind"),
                        details.is_discarded() ? nlohmann::json::object() : details});
    }
    return list;
}

} // namespace cloud
