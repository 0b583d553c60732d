#pragma once
// The records of organizations' Video Libraries: categories, published items, likes, bookmarks
// and the text search reads (SQLite FTS5 or PostgreSQL text search, whichever database serves).

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct LibraryCategory {
    std::string id, org_id, name;
    std::optional<std::string> parent_id;
    std::int64_t position = 0;
};

struct LibraryItem {
    std::string id, org_id, user_id, kind, title, description;
    std::optional<std::string> category_id, link_token, file_id;
    bool comments_on = true;
    bool preparing = false;
    std::int64_t views = 0;
    std::optional<std::int64_t> duration_ms, width, height;
    std::int64_t published_at = 0;
    // Why the web copy of a synced recording couldn't be made; none while it is made or done.
    std::optional<std::string> prepare_failure;
};

// An item as a page shows it to one person: with its category's name, its creator's name, its
// likes, that person's like and bookmark, and whether comments are open (the item's switch and
// the Library's both on).
struct LibraryEntry {
    LibraryItem item;
    std::optional<std::string> category_name;
    std::string creator_name;
    std::int64_t likes = 0;
    bool liked = false, bookmarked = false, comments_open = true;
};

class LibraryStore {
  public:
    explicit LibraryStore(db::Database& database) : db_(database) {}

    std::vector<LibraryCategory> categories(const std::string& org_id);
    std::optional<LibraryCategory> category(const std::string& org_id, const std::string& id);
    LibraryCategory add_category(const std::string& org_id, const std::string& name,
                                 const std::optional<std::string>& parent_id);
    void save_category(const LibraryCategory& c);
    // Drops the category and those inside it; their items stay, without a category.
    void delete_category(const std::string& org_id, const std::string& id);

    void add_item(const LibraryItem& item);
    std::optional<LibraryItem> item(const std::string& org_id, const std::string& id);
    void save_item(const LibraryItem& item);
    void delete_item(const std::string& id);
    // Pages of entries for `viewer`, each page one query however long it is.
    // Newest first, `limit` after the `offset` first ones; `where` may use $5 onwards (`params`).
    std::vector<LibraryEntry> entries(const std::string& org_id, const std::string& viewer,
                                      const std::string& where, const db::Params& params,
                                      std::int64_t offset, std::int64_t limit);
    std::optional<LibraryEntry> entry(const std::string& org_id, const std::string& viewer,
                                      const std::string& id);
    // A collection's entries in its own order.
    std::vector<LibraryEntry> collection_entries(const std::string& org_id,
                                                 const std::string& viewer,
                                                 const std::string& collection_id);
    // Items whose title, description or spoken words hold every word of `q`, best first.
    std::vector<LibraryEntry> found(const std::string& org_id, const std::string& viewer,
                                    const std::string& q, std::int64_t offset, std::int64_t limit);
    std::vector<std::string> search(const std::string& org_id, const std::string& q,
                                    std::int64_t offset, std::int64_t limit);
    void count_view(const std::string& id);
    // What is said in the item (its transcript's words), for search.
    void index_said(const std::string& item_id, const std::string& said);

    // Likes and bookmarks; false when nothing changed.
    bool mark(const std::string& table, const std::string& item, const std::string& user,
              bool on, std::int64_t now);
    bool marked(const std::string& table, const std::string& item, const std::string& user);

  private:
    std::vector<LibraryEntry> select_entries(const std::string& head, const std::string& tail,
                                             const db::Params& params);
    void index_text(db::Connection& c, const LibraryItem& item, const std::string& said);
    db::Database& db_;
};

} // namespace cloud
