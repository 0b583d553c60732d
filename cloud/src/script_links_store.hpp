#pragma once
// Script review links: a shared copy of a script, the comments readers leave on it, reports,
// and which comments still wait for their e-mail notice. Times are milliseconds since the epoch.

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct ScriptLink {
    std::string token;
    std::string user_id;
    std::string script_path;
    std::string title;
    std::string text;       // the script as Markdown
    std::string plain_text; // its plain text, where comment anchors point
    std::int64_t revision = 1;
    bool comments_on = true;
    bool email_comments = true;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> removed_at;
    // Counts every change of the link or its comments, so an answer made from them can be kept
    // until the next one.
    std::int64_t changes = 0;
};

struct ScriptAnchor {
    std::int64_t start = 0, end = 0, revision = 0;
};

struct ScriptComment {
    std::string id;
    std::optional<std::string> parent_id;
    std::string name, text;
    std::optional<std::string> quote;
    std::optional<ScriptAnchor> anchor;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> resolved_at;
    bool by_owner = false;
};

struct ScriptReport {
    std::string id, token, reason, details, contact, reporter_id;
    std::int64_t created_at = 0;
};

class ScriptLinksStore {
  public:
    explicit ScriptLinksStore(db::Database& database) : db_(database) {}

    // False when the owner already has a link for that script path.
    bool create(const ScriptLink& link);
    std::optional<ScriptLink> find(const std::string& token);
    // The link's change count, and whether it is taken down; nullopt when there is no such link.
    struct Version {
        std::int64_t changes = 0;
        bool removed = false;
    };
    std::optional<Version> version(const std::string& token);
    std::optional<ScriptLink> of_path(const std::string& user_id, const std::string& path);
    // Writes the changeable fields back; false when another of the owner's links has that path.
    bool update(const ScriptLink& link);
    // Removes the link with its comments and reports; false when there was none.
    bool remove(const std::string& token);
    void set_removed(const std::string& token, std::optional<std::int64_t> at);

    // `pending`: the comment waits for an e-mail notice.
    void add_comment(const std::string& token, const ScriptComment& comment, bool pending);
    std::vector<ScriptComment> comments(const std::string& token); // oldest first
    std::optional<ScriptComment> comment(const std::string& token, const std::string& id);
    bool resolve_comment(const std::string& token, const std::string& id,
                         std::optional<std::int64_t> at);
    // Removes the comment and its replies; false when there was none.
    bool delete_comment(const std::string& token, const std::string& id);

    void add_report(const ScriptReport& report);
    std::vector<ScriptReport> reports(const std::string& token);

    // Links with comments waiting for a notice whose last notice is at or before `quiet_since`.
    std::vector<std::string> due_notices(std::int64_t quiet_since);
    // Claims the link's notice (when its last one is at or before `quiet_since`) and hands over
    // the comments waiting for it, marked as noticed; empty when another request got there first.
    std::vector<ScriptComment> take_notice(const std::string& token, std::int64_t quiet_since,
                                           std::int64_t now);

  private:
    db::Database& db_;
};

} // namespace cloud
