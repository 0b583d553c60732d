#pragma once
// The records of organizations: their settings, members, invite codes, the people who left and
// the activity log (appended to, never changed).

#include "db/database.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct Org {
    std::string id;
    std::string name;
    std::int64_t created_at = 0;
    bool admin_two_factor = false;
    bool sharing_off = false;
    std::string leaving = "stays"; // "stays" or "goes"
    std::string uploads = "everyone"; // "everyone" or "admins"
    std::optional<std::int64_t> per_person_bytes;
    std::int64_t pool_bytes = 0;
};

struct OrgMember {
    std::string org_id;
    std::string user_id;
    std::string role; // "admin", "member" or "viewer"
    std::string via;  // "code", "domain" or "admin"
    std::int64_t joined_at = 0;
    std::optional<std::int64_t> limit_bytes; // their own limit, else the organization's
};

// A member as the admins see them.
struct OrgPerson {
    OrgMember member;
    std::string name;
    std::string email;
    std::int64_t used_bytes = 0;
};

struct OrgInvite {
    std::string code;
    std::string org_id;
    std::string role;
    std::int64_t uses = 0;
    std::optional<std::int64_t> max_uses;
    std::optional<std::int64_t> expires_at;
    std::string note;
    std::int64_t created_at = 0;
};

struct OrgActivity {
    std::string id;
    std::int64_t seq = 0;
    std::int64_t at = 0;
    std::string actor_id;
    std::string actor_name; // "" when the account is gone
    bool by_operator = false;
    std::string kind;
    nlohmann::json details;
};

class OrgsStore {
  public:
    explicit OrgsStore(db::Database& database) : db_(database) {}

    Org create(const std::string& name, std::int64_t pool_bytes, std::int64_t now);
    std::optional<Org> find(const std::string& id);
    std::vector<Org> all(const std::string& name_part);
    void save_settings(const Org& org);

    std::optional<OrgMember> member(const std::string& org_id, const std::string& user_id);
    // The organizations a user belongs to, with their membership, by name.
    std::vector<std::pair<Org, OrgMember>> orgs_of(const std::string& user_id);
    // The organization with the user's membership, in one query; none when either is missing.
    std::optional<std::pair<Org, OrgMember>> membership(const std::string& org_id,
                                                        const std::string& user_id);
    std::vector<OrgPerson> people(const std::string& org_id);
    // False when they were already a member (nothing changes then).
    bool add_member(const OrgMember& member);
    void set_role(const std::string& org_id, const std::string& user_id, const std::string& role);
    void set_limit(const std::string& org_id, const std::string& user_id,
                   std::optional<std::int64_t> limit_bytes);
    // Removes the membership and notes when they left and, when their files go, when the ones
    // still there are deleted.
    void remove_member(const std::string& org_id, const std::string& user_id, std::int64_t now,
                       std::optional<std::int64_t> deletes_at);
    std::int64_t admins(const std::string& org_id);
    // When a user's files still in an organization they left are deleted (null: they stay).
    std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>>
    departure(const std::string& org_id, const std::string& user_id);

    void add_invite(const OrgInvite& invite);
    std::vector<OrgInvite> invites(const std::string& org_id);
    std::optional<OrgInvite> invite(const std::string& code);
    bool delete_invite(const std::string& org_id, const std::string& code);
    // Counts one use of a code that still works, atomically; null when it doesn't.
    std::optional<OrgInvite> use_invite(const std::string& code, std::int64_t now);

    // Bytes kept in the organization's storage, by everyone or by one person.
    std::int64_t used_bytes(const std::string& org_id);
    std::int64_t used_bytes(const std::string& org_id, const std::string& user_id);

    void log(const std::string& org_id, const std::string& actor_id, bool by_operator,
             const std::string& kind, const nlohmann::json& details, std::int64_t now);
    // Newest first, older than `before` (a seq) when given.
    std::vector<OrgActivity> activity(const std::string& org_id, std::optional<std::int64_t> before,
                                      std::int64_t limit);

  private:
    db::Database& db_;
};

} // namespace cloud
