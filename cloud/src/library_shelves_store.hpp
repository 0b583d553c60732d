#pragma once
// How people arrange and follow what is in a Video Library: collections (a person's own ordered
// lists of the Library's videos) and the creators each person follows.

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct LibraryCollection {
    std::string id, org_id, user_id, name, description;
    std::string owner_name;
    std::int64_t created_at = 0;
    std::int64_t count = 0; // its videos
};

// A person who publishes in the Library, as one viewer sees them.
struct LibraryCreator {
    std::string id, name;
    bool following = false;
    std::int64_t followers = 0, videos = 0;
};

class LibraryShelvesStore {
  public:
    explicit LibraryShelvesStore(db::Database& database) : db_(database) {}

    LibraryCollection add_collection(const std::string& org_id, const std::string& user_id,
                                     const std::string& name, std::int64_t now);
    std::optional<LibraryCollection> collection(const std::string& org_id, const std::string& id);
    void save_collection(const LibraryCollection& collection);
    void delete_collection(const std::string& id);
    // A person's collections in the organization, oldest first.
    std::vector<LibraryCollection> collections_of(const std::string& org_id,
                                                  const std::string& user_id);
    // The collections that hold the item.
    std::vector<LibraryCollection> holding(const std::string& item_id);
    // The collection's items become exactly these, in this order.
    void set_items(const std::string& collection_id, const std::vector<std::string>& item_ids);
    // Puts the item last in the collection unless it is there already.
    void add_item(const std::string& collection_id, const std::string& item_id);
    void remove_item(const std::string& collection_id, const std::string& item_id);

    // The creator as `viewer` sees them; none when they are neither a member of the organization
    // nor have published there.
    std::optional<LibraryCreator> creator(const std::string& org_id, const std::string& viewer,
                                          const std::string& creator_id);
    // False when nothing changed.
    bool follow(const std::string& org_id, const std::string& user_id,
                const std::string& creator_id, bool on, std::int64_t now);
    // The creators `user_id` follows in the organization, by name.
    std::vector<LibraryCreator> followed(const std::string& org_id, const std::string& user_id);

  private:
    db::Database& db_;
};

} // namespace cloud
