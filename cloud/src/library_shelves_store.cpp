/*
 * Reads and writes the rows behind personal video collections and the follows between people, with
 * SQL doing the counting and ordering. Reads share two SELECT prefixes, one for collections and
 * one for creators; a method adds its own WHERE and passes the rows through the matching
 * converter. The creator prefix already uses $1 for the organization and $2 for the person
 * looking, so queries built on it must bind those first. The object holds no state besides the
 * database reference.
 */
#include "library_shelves_store.hpp"

#include "crypto.hpp"

namespace cloud {

namespace {

// Each collection with its owner's name and how many videos it holds, in one statement.
const std::string collection_columns =
    "SELECT k.*, u.name AS owner_name, (SELECT COUNT(*) FROM library_collection_items ci WHERE "
    "ci.collection_id = k.id) AS item_count FROM library_collections k LEFT JOIN users u ON "
    "u.id = k.user_id ";

// Expects a row from collection_columns, since owner_name and item_count aren't columns of the
// collection table. The LEFT JOIN keeps a collection whose owner has no users row, and its owner
// name then becomes an empty string.
LibraryCollection to_collection(const db::Row& r) {
    LibraryCollection c;
    c.id = r.text("id");
    c.org_id = r.text("org_id");
    c.user_id = r.text("user_id");
    c.name = r.text("name");
    c.description = r.text("description");
    c.owner_name = db::optional_text(r, "owner_name").value_or("");
    c.created_at = r.integer("created_at");
    c.count = r.integer("item_count");
    return c;
}

std::vector<LibraryCollection> collections(const db::Rows& rows) {
    std::vector<LibraryCollection> out;
    for (const auto& r : rows)
        out.push_back(to_collection(r));
    return out;
}

// A creator's name, whether $2 follows them, their followers and videos in organization $1.
const std::string creator_columns =
    "SELECT u.id, u.name, "
    "(SELECT COUNT(*) FROM library_follows f WHERE f.org_id = $1 AND f.creator_id = u.id AND "
    "f.user_id = $2) AS following, "
    "(SELECT COUNT(*) FROM library_follows f WHERE f.org_id = $1 AND f.creator_id = u.id) AS "
    "follower_count, "
    "(SELECT COUNT(*) FROM library_items i WHERE i.org_id = $1 AND i.user_id = u.id) AS "
    "video_count FROM users u ";

// The follow count is 0 when the viewer doesn't follow the creator, so comparing it with 0 gives
// the flag. The values are in the order of LibraryCreator's fields and must move with them.
LibraryCreator to_creator(const db::Row& r) {
    return {r.text("id"), r.text("name"), r.integer("following") != 0, r.integer("follower_count"),
            r.integer("video_count")};
}

} // namespace

// Reads the new row back through collection(), so the result carries the owner's name and the item
// count, which the insert doesn't know. The dereference relies on the insert having thrown if it
// failed.
LibraryCollection LibraryShelvesStore::add_collection(const std::string& org_id,
                                                      const std::string& user_id,
                                                      const std::string& name, std::int64_t now) {
    std::string id = crypto::random_id();
    db_.query("INSERT INTO library_collections (id, org_id, user_id, name, created_at) VALUES ($1, "
              "$2, $3, $4, $5)",
              {id, org_id, user_id, name, now});
    return *collection(org_id, id);
}

std::optional<LibraryCollection> LibraryShelvesStore::collection(const std::string& org_id,
                                                                 const std::string& id) {
    auto rows = db_.query(collection_columns + "WHERE k.org_id = $1 AND k.id = $2", {org_id, id});
    if (rows.empty())
        return std::nullopt;
    return to_collection(rows.front());
}

// Only the name and description are written; changes to the owner, organization or creation time
// in the struct are ignored. An id that matches no row updates nothing and reports nothing.
void LibraryShelvesStore::save_collection(const LibraryCollection& c) {
    db_.query("UPDATE library_collections SET name = $2, description = $3 WHERE id = $1",
              {c.id, c.name, c.description});
}

void LibraryShelvesStore::delete_collection(const std::string& id) {
    db_.query("DELETE FROM library_collections WHERE id = $1", {id});
}

std::vector<LibraryCollection> LibraryShelvesStore::collections_of(const std::string& org_id,
                                                                   const std::string& user_id) {
    return collections(db_.query(collection_columns +
                                     "WHERE k.org_id = $1 AND k.user_id = $2 ORDER BY "
                                     "k.created_at, k.id",
                                 {org_id, user_id}));
}

// Looks up by item alone, so the result can mix collections of different people. That is why it
// sorts by name, with the id settling equal names, and not by age as collections_of does.
std::vector<LibraryCollection> LibraryShelvesStore::holding(const std::string& item_id) {
    return collections(db_.query(collection_columns +
                                     "WHERE k.id IN (SELECT collection_id FROM "
                                     "library_collection_items WHERE item_id = $1) ORDER BY "
                                     "k.name, k.id",
                                 {item_id}));
}

void LibraryShelvesStore::set_items(const std::string& collection_id,
                                    const std::vector<std::string>& item_ids) {
    // The delete and the inserts share one transaction, so a failure partway leaves the old list
    // in place and readers don't see a half-filled collection. An empty list simply empties the
    // collection.
    db_.transaction([&](db::Connection& c) {
        c.query("DELETE FROM library_collection_items WHERE collection_id = $1", {collection_id});
        // Raised before each insert, so positions start at 1: the list b, a stores b at 1 and a at
        // 2. add_item continues from the highest of these.
        std::int64_t position = 0;
        for (const auto& item : item_ids)
            c.query("INSERT INTO library_collection_items (collection_id, item_id, position) "
                    "VALUES ($1, $2, $3)",
                    {collection_id, item, ++position});
    });
}

// The new place is one past the highest position: 1 in an empty collection, where MAX is null and
// COALESCE gives 0, and 4 after 1, 2, 3.
void LibraryShelvesStore::add_item(const std::string& collection_id, const std::string& item_id) {
    // One statement: two adds at once can't both take the last place, and a second add of the
    // same item changes nothing.
    db_.query("INSERT INTO library_collection_items (collection_id, item_id, position) SELECT $1, "
              "$2, COALESCE(MAX(position), 0) + 1 FROM library_collection_items WHERE "
              "collection_id = $1 ON CONFLICT DO NOTHING",
              {collection_id, item_id});
}

// The other items keep their positions, so removing the second of 1, 2, 3 leaves 1, 3. The gap is
// harmless because readers only sort by position.
void LibraryShelvesStore::remove_item(const std::string& collection_id,
                                      const std::string& item_id) {
    db_.query("DELETE FROM library_collection_items WHERE collection_id = $1 AND item_id = $2",
              {collection_id, item_id});
}

// The viewer only decides the following flag, not whether the creator is found. Someone who has
// left the organization is still found while an item of theirs remains in it.
std::optional<LibraryCreator> LibraryShelvesStore::creator(const std::string& org_id,
                                                           const std::string& viewer,
                                                           const std::string& creator_id) {
    auto rows = db_.query(creator_columns +
                              "WHERE u.id = $3 AND (EXISTS (SELECT 1 FROM org_members m WHERE "
                              "m.org_id = $1 AND m.user_id = u.id) OR EXISTS (SELECT 1 FROM "
                              "library_items i WHERE i.org_id = $1 AND i.user_id = u.id))",
                          {org_id, viewer, creator_id});
    if (rows.empty())
        return std::nullopt;
    return to_creator(rows.front());
}

// RETURNING yields a row only when one was really deleted or inserted, so an empty result means
// the follow already stood as asked. This needs no separate check first, and `now` is used only
// when following.
bool LibraryShelvesStore::follow(const std::string& org_id, const std::string& user_id,
                                 const std::string& creator_id, bool on, std::int64_t now) {
    if (!on)
        return !db_.query("DELETE FROM library_follows WHERE org_id = $1 AND user_id = $2 AND "
                          "creator_id = $3 RETURNING creator_id",
                          {org_id, user_id, creator_id})
                    .empty();
    return !db_.query("INSERT INTO library_follows (org_id, user_id, creator_id, created_at) "
                      "VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING RETURNING creator_id",
                      {org_id, user_id, creator_id, now})
                .empty();
}

// Here $2 is both the viewer and the follower, so each creator returned has following set. The id
// after the name keeps the order steady when two creators share a name.
std::vector<LibraryCreator> LibraryShelvesStore::followed(const std::string& org_id,
                                                          const std::string& user_id) {
    std::vector<LibraryCreator> out;
    for (const auto& r : db_.query(creator_columns +
                                       "WHERE u.id IN (SELECT creator_id FROM library_follows "
                                       "WHERE org_id = $1 AND user_id = $2) ORDER BY u.name, u.id",
                                   {org_id, user_id}))
        out.push_back(to_creator(r));
    return out;
}

} // namespace cloud
