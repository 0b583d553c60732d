#pragma once
// The records of stored objects: who owns each object, the name it was stored under and what it
// holds. The bytes live in the objects folder under the object's id (objects.hpp); a record and
// its bytes are made and removed together.

#include "db/database.hpp"
#include "objects.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct StoredObject {
    std::string id;      // 32 random hex digits, also the bytes' name in the objects folder
    std::string user_id; // who stored it
    std::string org_id;  // the organization whose storage holds it; empty for the user's own
    std::string key;     // the name the caller chose, e.g. "shared/{uuid}/manifest.json"
    std::int64_t size = 0;
    std::string content_type;
    std::string copy_of; // the object this is a derived copy of; empty when none
    std::int64_t created_at = 0;
};

class ObjectsStore {
  public:
    ObjectsStore(db::Database& database, Objects& objects) : db_(database), objects_(objects) {}

    std::optional<StoredObject> find_object(const std::string& id);
    // An owner's key names at most one object.
    std::optional<StoredObject> find_object_by_key(const std::string& user_id,
                                                   const std::string& org_id,
                                                   const std::string& key);
    // Records an object whose bytes are already in the objects folder under `object.id`. An
    // older object of the same owner and key is replaced: its record and bytes are removed.
    // With `upload_id`, the upload's record is taken in the same transaction: false (and
    // nothing recorded) when it is gone, so one of several racing completions wins.
    bool add_object(const StoredObject& object, const std::string& upload_id = "");
    // Removes the record and the bytes; nothing happens for an unknown id.
    void delete_object(const std::string& id);
    // At start: removes the bytes of objects whose record went but whose file a crash kept.
    void finish_removals();
    // Every object of a user (in any storage), oldest first.
    std::vector<StoredObject> objects_of(const std::string& user_id);
    // The bytes a user keeps in their own storage (organization storage not counted).
    std::int64_t used_bytes(const std::string& user_id);

  private:
    // Drops the record and notes its bytes for removal, in the caller's transaction.
    static void drop_record(db::Connection& c, const std::string& id);
    void remove_bytes(const std::string& id);

    db::Database& db_;
    Objects& objects_;
};

} // namespace cloud
