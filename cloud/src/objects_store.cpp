#include "objects_store.hpp"

#include <ctime>

namespace cloud {

using db::Row;

namespace {

constexpr const char* columns =
    "id, user_id, org_id, object_key, size, content_type, copy_of, created_at";

StoredObject to_object(const Row& r) {
    StoredObject o;
    o.id = r.text("id");
    o.user_id = r.text("user_id");
    o.org_id = r.text("org_id");
    o.key = r.text("object_key");
    o.size = r.integer("size");
    o.content_type = r.text("content_type");
    o.copy_of = r.text("copy_of");
    o.created_at = r.integer("created_at");
    return o;
}

} // namespace

std::optional<StoredObject> ObjectsStore::find_object(const std::string& id) {
    auto rows = db_.query(std::string("SELECT ") + columns + " FROM objects WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return to_object(rows.front());
}

std::optional<StoredObject> ObjectsStore::find_object_by_key(const std::string& user_id,
                                                             const std::string& org_id,
                                                             const std::string& key) {
    auto rows = db_.query(std::string("SELECT ") + columns +
                              " FROM objects WHERE user_id = $1 AND org_id = $2 AND "
                              "object_key = $3",
                          {user_id, org_id, key});
    if (rows.empty())
        return std::nullopt;
    return to_object(rows.front());
}

bool ObjectsStore::add_object(const StoredObject& o, const std::string& upload_id) {
    std::vector<std::string> replaced;
    bool taken = true;
    // Uploads finishing on the same key at once: each one that loses the unique key tries again
    // and replaces the winner, as a later upload should. A lost try means another upload on the
    // key was stored, so with n of them at once the last tries n times; the bound only stops a
    // key that never stops being written.
    constexpr int most_tries = 64;
    for (int attempt = 1;; ++attempt) {
        replaced.clear();
        try {
            db_.transaction([&](db::Connection& c) {
                if (!upload_id.empty()) {
                    taken = !c.query("DELETE FROM uploads WHERE id = $1 RETURNING id", {upload_id})
                                 .empty();
                    if (!taken)
                        return;
                }
                auto old = c.query("SELECT id FROM objects WHERE user_id = $1 AND org_id = $2 "
                                   "AND object_key = $3",
                                   {o.user_id, o.org_id, o.key});
                for (const auto& row : old) {
                    replaced.push_back(row.text("id"));
                    drop_record(c, row.text("id"));
                }
                c.query(std::string("INSERT INTO objects (") + columns +
                            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                        {o.id, o.user_id, o.org_id, o.key, o.size, o.content_type, o.copy_of,
                         o.created_at});
            });
            break;
        } catch (const db::Conflict&) {
            if (attempt >= most_tries)
                throw;
        }
    }
    for (const auto& id : replaced)
        remove_bytes(id);
    return taken;
}

void ObjectsStore::delete_object(const std::string& id) {
    db_.transaction([&](db::Connection& c) { drop_record(c, id); });
    remove_bytes(id);
}

void ObjectsStore::finish_removals() {
    for (const auto& row : db_.query("SELECT object_id FROM object_removals", {}))
        remove_bytes(row.text("object_id"));
}

void ObjectsStore::drop_record(db::Connection& c, const std::string& id) {
    auto gone = c.query("DELETE FROM objects WHERE id = $1 RETURNING user_id", {id});
    if (gone.empty())
        return;
    // An account with an open case (a legal hold, evidence) loses the file from its view, but
    // its bytes stay until the case is closed.
    const std::string user = gone.front().text("user_id");
    bool held = !c.query("SELECT id FROM cases WHERE user_id = $1 LIMIT 1", {user}).empty();
    const std::int64_t now = std::time(nullptr);
    if (held)
        c.query("INSERT INTO held_objects (object_id, user_id, created_at) VALUES ($1, $2, $3)",
                {id, user, now});
    else
        c.query("INSERT INTO object_removals (object_id, created_at) VALUES ($1, $2)", {id, now});
}

void ObjectsStore::remove_bytes(const std::string& id) {
    // Only bytes queued for removal go: held ones stay.
    if (db_.query("SELECT object_id FROM object_removals WHERE object_id = $1", {id}).empty())
        return;
    // A file that won't go stays noted, for the next start to try again.
    if (objects_.remove(id))
        db_.query("DELETE FROM object_removals WHERE object_id = $1", {id});
}

std::vector<StoredObject> ObjectsStore::objects_of(const std::string& user_id) {
    std::vector<StoredObject> out;
    for (const auto& row : db_.query(std::string("SELECT ") + columns +
                                         " FROM objects WHERE user_id = $1 ORDER BY created_at, id",
                                     {user_id}))
        out.push_back(to_object(row));
    return out;
}

std::int64_t ObjectsStore::used_bytes(const std::string& user_id) {
    auto rows = db_.query(
        "SELECT COALESCE(SUM(size), 0) AS used FROM objects WHERE user_id = $1 AND org_id = ''",
        {user_id});
    return rows.front().integer("used");
}

} // namespace cloud
