#pragma once
// What people say about a Library's items: comments (with one level of replies, which admins
// hide or delete) and reports to the organization's admins.

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct LibraryComment {
    std::string id, item_id, user_id, user_name, text;
    std::optional<std::string> parent_id;
    bool hidden = false;
    std::int64_t created_at = 0;
};

struct LibraryReport {
    std::string id, org_id, item_id, item_title;
    std::optional<std::string> comment_id, comment_text;
    std::string reporter_id, reason, details;
    std::string status = "open";
    std::int64_t created_at = 0;
};

class LibraryTalkStore {
  public:
    explicit LibraryTalkStore(db::Database& database) : db_(database) {}

    // Oldest first; hidden ones only when asked for.
    std::vector<LibraryComment> comments(const std::string& item_id, bool with_hidden);
    std::optional<LibraryComment> comment(const std::string& org_id, const std::string& id);
    void add_comment(const LibraryComment& c);
    void hide_comment(const std::string& id, bool hidden);
    // The comment and its replies.
    void delete_comment(const std::string& id);

    void add_report(const LibraryReport& r);
    std::vector<LibraryReport> open_reports(const std::string& org_id);
    std::optional<LibraryReport> report(const std::string& org_id, const std::string& id);
    void settle(const std::string& id, const std::string& status, std::int64_t now);

  private:
    db::Database& db_;
};

} // namespace cloud
