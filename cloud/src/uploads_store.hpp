#pragma once
// Uploads in parts under way. The record says what the finished object will be and how it is cut
// into parts; the parts themselves wait in the objects folder's "uploads/{id}/" until the upload
// completes into one object or is deleted.

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct Upload {
    std::string id; // 32 random hex digits
    std::string user_id;
    std::string org_id;
    std::string key;
    std::int64_t size = 0;
    std::string content_type;
    std::string copy_of;
    std::int64_t part_size = 0;
    std::int64_t part_count = 0;
    std::int64_t created_at = 0;

    // Part n (from 1) covers [(n - 1) × part_size, min(size, n × part_size)).
    std::int64_t part_length(std::int64_t n) const;
};

class UploadsStore {
  public:
    explicit UploadsStore(db::Database& database) : db_(database) {}
    void create(const Upload& upload);
    std::optional<Upload> find(const std::string& id);
    // Removes the record; answers whether this call removed it (so one of several racing
    // completions or deletions wins).
    bool take(const std::string& id);
    // The bytes the user's unfinished uploads into their own storage will add, leaving out any
    // upload to `except_key`.
    std::int64_t pending_bytes(const std::string& user_id, const std::string& except_key);
    // The ids of uploads made before `before`.
    std::vector<std::string> older_than(std::int64_t before);

  private:
    db::Database& db_;
};

} // namespace cloud
