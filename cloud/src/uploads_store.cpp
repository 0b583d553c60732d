/*
 * Keeps one database row for each upload in parts under way and works out how long each part is. A
 * row goes in through create, comes back through find and leaves through take, whose answer tells
 * the caller whether it was the one that removed it. The other two queries look across rows, one
 * to add up a user's unfinished bytes and one to list old uploads.
 */
#include "uploads_store.hpp"

#include <algorithm>

namespace cloud {

namespace {

// The insert and the select share this list. create passes its values in the same order, so a new
// column also needs a placeholder and a value there, and a line in to_upload.
constexpr const char* columns = "id, user_id, org_id, object_key, size, content_type, copy_of, "
                                "part_size, part_count, created_at";

Upload to_upload(const db::Row& r) {
    Upload u;
    u.id = r.text("id");
    u.user_id = r.text("user_id");
    u.org_id = r.text("org_id");
    u.key = r.text("object_key");
    u.size = r.integer("size");
    u.content_type = r.text("content_type");
    u.copy_of = r.text("copy_of");
    u.part_size = r.integer("part_size");
    u.part_count = r.integer("part_count");
    u.created_at = r.integer("created_at");
    return u;
}

} // namespace

// The last part may be short, and a part past the end has length 0 instead of a negative one. With
// size 10 and part_size 4, parts 1 to 3 are 4, 4 and 2 long; part 4 would start at 12 and give -2,
// which becomes 0.
std::int64_t Upload::part_length(std::int64_t n) const {
    std::int64_t start = (n - 1) * part_size;
    return std::max<std::int64_t>(0, std::min(size, start + part_size) - start);
}

void UploadsStore::create(const Upload& u) {
    db_.query(std::string("INSERT INTO uploads (") + columns +
                  ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
              {u.id, u.user_id, u.org_id, u.key, u.size, u.content_type, u.copy_of, u.part_size,
               u.part_count, u.created_at});
}

std::optional<Upload> UploadsStore::find(const std::string& id) {
    auto rows = db_.query(std::string("SELECT ") + columns + " FROM uploads WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return to_upload(rows.front());
}

bool UploadsStore::take(const std::string& id) {
    // Deleting and asking in one statement means only the call that removed the row gets it back;
    // a separate find first would let two callers both believe they had won.
    return !db_.query("DELETE FROM uploads WHERE id = $1 RETURNING id", {id}).empty();
}

std::int64_t UploadsStore::pending_bytes(const std::string& user_id,
                                         const std::string& except_key) {
    // A sum over no rows is null, so COALESCE makes it 0. An aggregate without grouping gives one
    // row even then, which is why front() needs no check for empty.
    auto rows = db_.query("SELECT COALESCE(SUM(size), 0) AS pending FROM uploads WHERE "
                          "user_id = $1 AND org_id = '' AND object_key <> $2",
                          {user_id, except_key});
    return rows.front().integer("pending");
}

std::vector<std::string> UploadsStore::older_than(std::int64_t before) {
    std::vector<std::string> ids;
    for (const auto& row : db_.query("SELECT id FROM uploads WHERE created_at < $1", {before}))
        ids.push_back(row.text("id"));
    return ids;
}

} // namespace cloud
