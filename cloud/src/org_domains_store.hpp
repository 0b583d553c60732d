#pragma once
// Organizations' e-mail domains: each waits for its DNS record until verified, and only one
// organization holds a verified domain. A verified domain with `auto_join` lets people with a
// confirmed address at it (or under it) join by signing in.

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct OrgDomain {
    std::string org_id;
    std::string domain;
    std::string role = "member"; // "member" or "viewer"
    bool auto_join = false;
    std::string token; // the value the DNS record must carry
    std::optional<std::int64_t> verified_at;
};

// The DNS record that proves an organization controls `domain`.
struct DomainRecord {
    std::string type, name, value;
};
DomainRecord domain_record(const OrgDomain& d);

// The domain as typed, lower-cased and without a trailing dot; empty when it isn't a domain name.
std::string normal_domain(const std::string& typed);

class OrgDomainsStore {
  public:
    explicit OrgDomainsStore(db::Database& database) : db_(database) {}

    std::vector<OrgDomain> domains(const std::string& org_id);
    std::optional<OrgDomain> find(const std::string& org_id, const std::string& domain);
    // False when the organization has it already.
    bool add(const OrgDomain& d);
    void save(const OrgDomain& d);
    bool remove(const std::string& org_id, const std::string& domain);
    // Whether another organization has verified the domain.
    bool verified_elsewhere(const std::string& org_id, const std::string& domain);
    // Marks it verified; false when another organization got there first.
    bool verify(const std::string& org_id, const std::string& domain, std::int64_t now);
    // The verified domains that let someone with `email` join by signing in, nearest first.
    std::vector<OrgDomain> joinable(const std::string& email);

  private:
    db::Database& db_;
};

// Adds a person with a confirmed `email` to each organization whose verified domain lets them
// join by signing in (skipping those they are in, have left or were removed from), with an entry
// in each one's activity.
void join_by_domain(db::Database& database, const std::string& user_id, const std::string& email,
                    std::int64_t now);

} // namespace cloud
