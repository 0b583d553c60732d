/*
 * Keeps the Library's categories, items, marks and search text in SQL, and builds the joined
 * entries that pages show. An item lives in two tables, its own row and a row of searchable text,
 * so writes that touch both run in one transaction. Entry reads go through one shared SELECT: a
 * method supplies what follows it and the parameters, with $1 as the organization and $2 as the
 * viewer. Search first picks a page of matches in the dialect of the database in use, then feeds
 * them to that same SELECT.
 */
#include "library_store.hpp"

#include "crypto.hpp"

#include <sstream>

namespace cloud {

namespace {

// Turns an absent optional into SQL NULL, so that no category, link or file is stored as NULL and
// not as an empty string. optional_text is the matching read.
db::Value value(const std::optional<std::string>& v) {
    return v ? db::Value{*v} : db::Value{nullptr};
}

db::Value value(const std::optional<std::int64_t>& v) {
    return v ? db::Value{*v} : db::Value{nullptr};
}

// Fills the struct by position, so these values must stay in the order LibraryCategory declares
// its fields.
LibraryCategory to_category(const db::Row& r) {
    return {r.text("id"), r.text("org_id"), r.text("name"), db::optional_text(r, "parent_id"),
            r.integer("position")};
}

// Reads columns by name, so it serves both plain SELECT * rows and the wider rows of
// select_entries, which begin with i.*. Switches are stored as integers, and anything but 0 counts
// as on.
LibraryItem to_item(const db::Row& r) {
    LibraryItem i;
    i.id = r.text("id");
    i.org_id = r.text("org_id");
    i.user_id = r.text("user_id");
    i.kind = r.text("kind");
    i.title = r.text("title");
    i.description = r.text("description");
    i.category_id = db::optional_text(r, "category_id");
    i.link_token = db::optional_text(r, "link_token");
    i.file_id = db::optional_text(r, "file_id");
    i.comments_on = r.integer("comments_on") != 0;
    i.preparing = r.integer("preparing") != 0;
    i.views = r.integer("views");
    i.duration_ms = db::optional_integer(r, "duration_ms");
    i.width = db::optional_integer(r, "width");
    i.height = db::optional_integer(r, "height");
    i.published_at = r.integer("published_at");
    i.prepare_failure = db::optional_text(r, "prepare_failure");
    return i;
}

// The words of what someone typed as an FTS5 query that matches them all: each a quoted string,
// so nothing typed is read as query syntax.
std::string fts_query(const std::string& q) {
    // Reading with >> splits on whitespace and skips runs of it, so text made only of blanks
    // yields an empty query. found() checks for that before it searches.
    std::istringstream words(q);
    std::string word, out;
    while (words >> word) {
        // A quote inside a word is doubled, which is how FTS5 escapes it within a string. Typing
        // say "hi" gives "say" """hi""": the outer quotes wrap the word and each inner pair stands
        // for one typed quote. FTS5 treats strings separated by a space as all required.
        std::string quoted = "\"";
        for (char c : word)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += (out.empty() ? "" : " ") + quoted + "\"";
    }
    return out;
}

} // namespace

std::vector<LibraryCategory> LibraryStore::categories(const std::string& org_id) {
    std::vector<LibraryCategory> out;
    for (const auto& r : db_.query("SELECT * FROM library_categories WHERE org_id = $1 "
                                   "ORDER BY position, id",
                                   {org_id}))
        out.push_back(to_category(r));
    return out;
}

std::optional<LibraryCategory> LibraryStore::category(const std::string& org_id,
                                                      const std::string& id) {
    auto rows = db_.query("SELECT * FROM library_categories WHERE org_id = $1 AND id = $2",
                          {org_id, id});
    if (rows.empty())
        return std::nullopt;
    return to_category(rows.front());
}

// New categories go last in the organization. The highest position is taken over all its
// categories, nested ones included, so a child added when the highest is 5 gets 6, whatever its
// parent.
LibraryCategory LibraryStore::add_category(const std::string& org_id, const std::string& name,
                                           const std::optional<std::string>& parent_id) {
    // The 0 holds only until the insert reports the position it chose.
    LibraryCategory c{crypto::random_id(), org_id, name, parent_id, 0};
    auto rows = db_.query("INSERT INTO library_categories (id, org_id, name, parent_id, position) "
                          "SELECT $1, $2, $3, $4, COALESCE(MAX(position), 0) + 1 FROM "
                          "library_categories WHERE org_id = $2 RETURNING position",
                          {c.id, org_id, name, value(parent_id)});
    // A row is there even for the organization's first category: MAX without GROUP BY gives one
    // row with null over an empty set, which COALESCE turns into 0, so the position is 1.
    c.position = rows.front().integer("position");
    return c;
}

// Writes the name and position only, so a changed parent_id in the struct isn't saved.
void LibraryStore::save_category(const LibraryCategory& c) {
    db_.query("UPDATE library_categories SET name = $2, position = $3 WHERE id = $1",
              {c.id, c.name, c.position});
}

// Items are detached first because that update finds the affected categories by reading the rows
// the second statement deletes. In the other order the subquery would find none, and items would
// keep pointing at categories that are gone. Both statements use the same condition, the category
// itself or a direct child of it, and must change together.
void LibraryStore::delete_category(const std::string& org_id, const std::string& id) {
    db_.transaction([&](db::Connection& c) {
        c.query("UPDATE library_items SET category_id = NULL WHERE org_id = $1 AND category_id "
                "IN (SELECT id FROM library_categories WHERE org_id = $1 AND (id = $2 OR "
                "parent_id = $2))",
                {org_id, id});
        c.query("DELETE FROM library_categories WHERE org_id = $1 AND (id = $2 OR parent_id = $2)",
                {org_id, id});
    });
}

// Replaces the item's whole search row, so the caller must pass the spoken text again even when
// only the title changed. It works on the caller's connection and opens no transaction of its own;
// call it inside one, or a failure after the delete would drop the item from search.
void LibraryStore::index_text(db::Connection& c, const LibraryItem& i, const std::string& said) {
    c.query("DELETE FROM library_text WHERE item_id = $1", {i.id});
    c.query("INSERT INTO library_text (item_id, org_id, title, description, said) "
            "VALUES ($1, $2, $3, $4, $5)",
            {i.id, i.org_id, i.title, i.description, said});
}

// The view count and the preparation failure aren't in the insert, so values set for them in the
// struct are ignored and the columns take their defaults.
void LibraryStore::add_item(const LibraryItem& i) {
    db_.transaction([&](db::Connection& c) {
        c.query("INSERT INTO library_items (id, org_id, user_id, kind, title, description, "
                "category_id, link_token, file_id, comments_on, preparing, duration_ms, width, "
                "height, published_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
                "$13, $14, $15)",
                {i.id, i.org_id, i.user_id, i.kind, i.title, i.description, value(i.category_id),
                 value(i.link_token), value(i.file_id), std::int64_t{i.comments_on},
                 std::int64_t{i.preparing}, value(i.duration_ms), value(i.width), value(i.height),
                 i.published_at});
        // Nothing said is known yet; index_said fills it in later, and until then the item is
        // found by its title and description.
        index_text(c, i, "");
    });
}

std::optional<LibraryItem> LibraryStore::item(const std::string& org_id, const std::string& id) {
    auto rows = db_.query("SELECT * FROM library_items WHERE org_id = $1 AND id = $2",
                          {org_id, id});
    if (rows.empty())
        return std::nullopt;
    return to_item(rows.front());
}

// Saves only what the update lists: title, description, category and the comment switch. Other
// fields, such as the file or the duration, are left as stored even if the struct differs.
void LibraryStore::save_item(const LibraryItem& i) {
    db_.transaction([&](db::Connection& c) {
        // Must be read before index_text runs, which deletes the row that holds it. Without this,
        // editing a title would wipe the transcript from search.
        auto said = c.query("SELECT said FROM library_text WHERE item_id = $1", {i.id});
        c.query("UPDATE library_items SET title = $2, description = $3, category_id = $4, "
                "comments_on = $5 WHERE id = $1",
                {i.id, i.title, i.description, value(i.category_id), std::int64_t{i.comments_on}});
        index_text(c, i, said.empty() ? "" : said.front().text("said"));
    });
}

// The search row goes in the same transaction, so no search text is left behind for an item that
// no longer exists.
void LibraryStore::delete_item(const std::string& id) {
    db_.transaction([&](db::Connection& c) {
        c.query("DELETE FROM library_text WHERE item_id = $1", {id});
        c.query("DELETE FROM library_items WHERE id = $1", {id});
    });
}

// `head` goes before SELECT and is either empty or a WITH clause; `tail` starts at FROM and must
// provide the aliases i, c, u and o that the column list uses. Build it with joined(). Both become
// part of the SQL text, so values belong in `params`.
std::vector<LibraryEntry> LibraryStore::select_entries(const std::string& head,
                                                       const std::string& tail,
                                                       const db::Params& params) {
    // $1 is the organization and $2 the person looking; a page's joins and counts go in this one
    // statement, so a page of 24 costs one round trip instead of several per item.
    const std::string sql =
        head +
        "SELECT i.*, c.name AS category_name, u.name AS creator_name, "
        "(SELECT COUNT(*) FROM library_likes l WHERE l.item_id = i.id) AS like_count, "
        "(SELECT COUNT(*) FROM library_likes l WHERE l.item_id = i.id AND l.user_id = $2) "
        "AS liked, "
        "(SELECT COUNT(*) FROM library_bookmarks b WHERE b.item_id = i.id AND b.user_id = $2) "
        "AS bookmarked, COALESCE(o.library_comments, 1) AS library_comments " +
        tail;
    std::vector<LibraryEntry> out;
    for (const auto& r : db_.query(sql, params)) {
        LibraryEntry e;
        // The joined columns have names of their own, such as category_name, so they don't hide
        // the item's name-based columns that to_item reads.
        e.item = to_item(r);
        e.category_name = db::optional_text(r, "category_name");
        e.creator_name = r.text("creator_name");
        e.likes = r.integer("like_count");
        e.liked = r.integer("liked") != 0;
        e.bookmarked = r.integer("bookmarked") != 0;
        // Both switches must be on: an item with comments on still shows them closed when the
        // Library's switch is 0. With no organization row to read, COALESCE supplies 1 and the
        // item's own switch decides.
        e.comments_open = e.item.comments_on && r.integer("library_comments") != 0;
        out.push_back(std::move(e));
    }
    return out;
}

namespace {

// What follows FROM for entries: the item, its category (only one of the same organization),
// its creator and its organization, for the Library's comment switch.
std::string joined(const std::string& first) {
    // `first` must bring in library_items under the alias i. The text ends inside the WHERE
    // clause, so callers add conditions with AND and then their ORDER BY.
    return "FROM " + first +
           " LEFT JOIN library_categories c ON c.id = i.category_id AND c.org_id = i.org_id "
           "LEFT JOIN users u ON u.id = i.user_id LEFT JOIN orgs o ON o.id = i.org_id "
           "WHERE i.org_id = $1";
}

} // namespace

// `where` is put into the statement as SQL text, so it should hold placeholders, with the values
// in `params`. Items published at the same moment are ordered by id, which keeps pages from
// overlapping or skipping among them.
std::vector<LibraryEntry> LibraryStore::entries(const std::string& org_id,
                                                const std::string& viewer,
                                                const std::string& where,
                                                const db::Params& params, std::int64_t offset,
                                                std::int64_t limit) {
    // These four take $1 to $4, so the first of the caller's params becomes $5. An offset of 24
    // with a limit of 24 gives the 25th to 48th entries. Adding a value here would shift the
    // numbers used in every caller's `where`.
    db::Params all = {org_id, viewer, offset, limit};
    all.insert(all.end(), params.begin(), params.end());
    return select_entries("",
                          joined("library_items i") +
                              (where.empty() ? std::string() : " AND " + where) +
                              " ORDER BY i.published_at DESC, i.id LIMIT $4 OFFSET $3",
                          all);
}

// An item of another organization gives none, just as an unknown id does, because joined() already
// limits rows to $1. Here $3 is the item's id, not an offset.
std::optional<LibraryEntry> LibraryStore::entry(const std::string& org_id,
                                                const std::string& viewer,
                                                const std::string& id) {
    auto found = select_entries("", joined("library_items i") + " AND i.id = $3",
                                {org_id, viewer, id});
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

// Starts from the collection's rows and joins their items, so the stored position can set the
// order. The organization condition from joined() still applies, so an item belonging elsewhere is
// left out. There is no paging: the whole collection comes back.
std::vector<LibraryEntry> LibraryStore::collection_entries(const std::string& org_id,
                                                           const std::string& viewer,
                                                           const std::string& collection_id) {
    return select_entries("",
                          joined("library_collection_items k JOIN library_items i ON i.id = "
                                 "k.item_id") +
                              " AND k.collection_id = $3 ORDER BY k.position, i.id",
                          {org_id, viewer, collection_id});
}

std::vector<LibraryEntry> LibraryStore::found(const std::string& org_id,
                                              const std::string& viewer, const std::string& q,
                                              std::int64_t offset, std::int64_t limit) {
    // The best `limit` matches first, then their entries in the same order.
    std::string hits, order;
    // The same first four places as in entries(); the search text is added as $5 by whichever
    // branch runs.
    db::Params params = {org_id, viewer, offset, limit};
    // Both branches must give hits the columns item_id and score, since the outer query joins on
    // one and sorts by the other. The page is cut inside hits, so likes and names are worked out
    // only for the matches shown.
    if (db_.kind() == "postgresql") {
        hits = "SELECT item_id, ts_rank(doc, plainto_tsquery('simple', $5)) AS score FROM "
               "library_text WHERE org_id = $1 AND doc @@ plainto_tsquery('simple', $5) "
               "ORDER BY score DESC, item_id LIMIT $4 OFFSET $3";
        // The order is stated again outside because a join doesn't promise to keep the order of
        // its input. A higher ts_rank is a better match, so this one sorts downwards.
        order = " ORDER BY h.score DESC, h.item_id";
        params.push_back(q);
    } else {
        // PostgreSQL's plainto_tsquery takes raw text, but MATCH reads a query language, so the
        // typed words are quoted first. When there are none, the method returns no entries without
        // running a statement.
        std::string match = fts_query(q);
        if (match.empty())
            return {};
        hits = "SELECT item_id, rank AS score FROM library_text WHERE library_text MATCH $5 AND "
               "org_id = $1 ORDER BY rank, item_id LIMIT $4 OFFSET $3";
        // FTS5 gives better matches a lower rank, so ascending order puts the best first: -3 comes
        // before -1.
        order = " ORDER BY h.score, h.item_id";
        params.push_back(match);
    }
    return select_entries("WITH hits AS (" + hits + ") ",
                          joined("hits h JOIN library_items i ON i.id = h.item_id") + order,
                          params);
}

// Reuses found() so both searches agree on matches and order. The viewer affects only the like and
// bookmark flags, which are dropped here.
std::vector<std::string> LibraryStore::search(const std::string& org_id, const std::string& q,
                                              std::int64_t offset, std::int64_t limit) {
    std::vector<std::string> ids;
    for (const auto& e : found(org_id, "", q, offset, limit))
        ids.push_back(e.item.id);
    return ids;
}

// The item is read first because index_text rewrites the title and description along with the
// spoken words. If the item has been deleted meanwhile, nothing is indexed.
void LibraryStore::index_said(const std::string& item_id, const std::string& said) {
    db_.transaction([&](db::Connection& c) {
        auto rows = c.query("SELECT * FROM library_items WHERE id = $1", {item_id});
        if (!rows.empty())
            index_text(c, to_item(rows.front()), said);
    });
}

// The database does the addition, so two views at the same time both count; reading the number and
// writing it back could lose one.
void LibraryStore::count_view(const std::string& id) {
    db_.query("UPDATE library_items SET views = views + 1 WHERE id = $1", {id});
}

bool LibraryStore::mark(const std::string& table, const std::string& item,
                        const std::string& user, bool on, std::int64_t now) {
    // Only the exact word "likes" selects the likes table and anything else means bookmarks. The
    // argument itself never enters the SQL, just one of these two fixed names.
    const std::string name = table == "likes" ? "library_likes" : "library_bookmarks";
    if (!on)
        return !db_.query("DELETE FROM " + name + " WHERE item_id = $1 AND user_id = $2 "
                                                  "RETURNING item_id",
                          {item, user})
                    .empty();
    // Answers the common repeat without an insert. Another request can still add the same mark
    // after this check, so the Conflict handler below also reports that nothing changed.
    if (marked(table, item, user))
        return false;
    try {
        if (table == "likes")
            db_.query("INSERT INTO library_likes (item_id, user_id) VALUES ($1, $2)",
                      {item, user});
        else
            db_.query("INSERT INTO library_bookmarks (item_id, user_id, created_at) VALUES ($1, "
                      "$2, $3)",
                      {item, user, now});
    } catch (const db::Conflict&) {
        return false;
    }
    return true;
}

// Must choose the table by the same rule as mark(), which relies on this answer before it inserts.
bool LibraryStore::marked(const std::string& table, const std::string& item,
                          const std::string& user) {
    const std::string name = table == "likes" ? "library_likes" : "library_bookmarks";
    return !db_.query("SELECT item_id FROM " + name + " WHERE item_id = $1 AND user_id = $2",
                      {item, user})
                .empty();
}

} // namespace cloud
