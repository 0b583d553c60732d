#pragma once
// Share links and everything hung on them: who may watch (invites, access codes), comments,
// viewing records and reports. Times are milliseconds since the epoch, as the pages use them.

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct Link {
    std::string token;
    std::string user_id;
    std::string org_id; // "" for the owner's own storage
    std::string manifest_object_id;
    std::optional<std::string> title;
    std::optional<std::string> project_id; // the project a project link plays
    std::string access = "anyone"; // "anyone" or "invited"
    bool comments_on = true;
    bool email_comments = false;
    std::vector<std::string> embed_sites; // "https://" origins
    std::int64_t revision = 1;
    std::int64_t created_at = 0;
    std::int64_t views = 0;
    std::optional<std::int64_t> last_viewed_at;
    std::optional<std::int64_t> revoked_at;
};

struct LinkInvite {
    std::string id, email, source; // source: "owner" or "code"
    std::int64_t created_at = 0;
};

struct LinkCode {
    std::string id, code;
    std::int64_t max_uses = 0; // 0: any number
    std::int64_t uses = 0;
    std::int64_t created_at = 0;
};

struct LinkComment {
    std::string id;
    std::optional<std::string> parent_id;
    std::string name, text;
    std::optional<std::int64_t> at; // milliseconds into the video
    std::optional<std::string> step_id;
    std::optional<std::int64_t> revision;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> resolved_at;
    bool by_owner = false;
};

// A viewing record. Nothing in it names the viewer's address or account.
struct LinkView {
    std::string id, token;
    std::int64_t revision = 0;
    std::string kind, source, device;
    std::optional<std::string> site, viewer_id, name;
    std::optional<double> duration;
    std::int64_t watched = 0, furthest = 0;
    bool completed = false;
    std::string stretches; // Base64 bit set
    std::string steps;     // JSON list of step ids
    std::int64_t created_at = 0, updated_at = 0;
};

// A revision a link no longer shows, and when it was replaced.
struct LinkRevision {
    std::int64_t revision = 0;
    std::string manifest_object_id;
    std::int64_t replaced_at = 0;
};

// A viewer's answer to a project step, as the page sent it (`value` is JSON text).
struct LinkAnswer {
    std::string id, token;
    std::optional<std::string> viewer_id;
    std::string step_id;
    std::int64_t revision = 0;
    std::string value;
    std::int64_t created_at = 0;
    std::int64_t seq = 0; // the order answers arrived in, per link
};

struct LinkReport {
    std::string id, token, reason, details, contact, reporter_id;
    std::int64_t created_at = 0;
};

class LinksStore {
  public:
    explicit LinksStore(db::Database& database) : db_(database) {}

    // False when the owner already has a live link for the link's project.
    bool create(const Link& link);
    std::optional<Link> live_for_project(const std::string& user_id,
                                         const std::string& project_id);
    // Shows a new manifest (and title) as the next revision, keeping the replaced one's record.
    void replace_manifest(const std::string& token, const std::string& manifest_object_id,
                          const std::optional<std::string>& title, std::int64_t now);
    std::optional<LinkRevision> old_revision(const std::string& token, std::int64_t revision);
    std::optional<Link> find(const std::string& token);
    std::vector<Link> of_user(const std::string& user_id); // newest first
    void revoke(const std::string& token, std::int64_t now);
    void set_access(const std::string& token, const std::string& access);
    void set_comment_settings(const std::string& token, bool comments_on, bool email_comments);
    void set_embed_sites(const std::string& token, const std::vector<std::string>& sites);

    // Invites, one per address and link (addresses kept lower-cased); false when already there.
    bool add_invite(const std::string& token, const std::string& email, const std::string& source,
                    std::int64_t now);
    bool remove_invite(const std::string& token, const std::string& email);
    bool invited(const std::string& token, const std::string& email);
    std::vector<LinkInvite> invites(const std::string& token);

    // Access codes; false when the link has that code already.
    bool add_code(const std::string& token, const LinkCode& code);
    bool remove_code(const std::string& token, const std::string& id);
    std::vector<LinkCode> codes(const std::string& token);
    // Counts one use of `code` when it still has uses left; false otherwise (or unknown code).
    bool use_code(const std::string& token, const std::string& code);

    void add_comment(const std::string& token, const LinkComment& comment);
    std::vector<LinkComment> comments(const std::string& token); // oldest first
    std::optional<LinkComment> comment(const std::string& token, const std::string& id);
    void resolve_comment(const std::string& token, const std::string& id,
                         std::optional<std::int64_t> at);
    // Removes the comment and every reply under it; false when there was none.
    bool delete_comment(const std::string& token, const std::string& id);

    // Adds a viewing record and counts it on the link.
    void add_view(const LinkView& view);
    std::optional<LinkView> view(const std::string& token, const std::string& id);
    void update_view(const LinkView& view);

    // Every viewing record made since `since`, newest first, at most `limit`.
    std::vector<LinkView> views_since(const std::string& token, std::int64_t since,
                                      std::size_t limit);

    // Stores the answer unless the link holds `cap` answers already (false then).
    bool add_answer(const LinkAnswer& answer, std::int64_t cap);
    // Answers in the order they arrived, after the one numbered `after` (0 from the first).
    std::vector<LinkAnswer> answers(const std::string& token, std::int64_t after,
                                    std::size_t limit);

    void add_report(const LinkReport& report);
    std::vector<LinkReport> reports(const std::string& token);

  private:
    db::Database& db_;
};

} // namespace cloud
