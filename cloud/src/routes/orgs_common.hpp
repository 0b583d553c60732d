#pragma once
// What the routes of organizations and the account share: who may do what in an organization,
// its room for files, and the entry of each organization in the account answer.

#include "orgs_store.hpp"
#include "service.hpp"

namespace cloud {

// Days a leaver's files stay in the organization's storage, when they go with the person, before
// the ones that didn't fit in their own storage are deleted.
constexpr std::int64_t leaving_grace_days = 30;
// Whether organizations have a Video Library (every organization has one).
constexpr bool libraries_offered = true;
// A new organization's pool, until an operator sets another.
constexpr std::int64_t default_pool_bytes = 100'000'000'000;

struct OrgAccess {
    Org org;
    OrgMember member;
    bool by_operator = false; // through an operator's view-as token
};

// The caller's membership of the organization in the path ({id}); 404 for anyone outside it.
// With `admin`, members and viewers are refused (403), and so is an admin without two-step
// sign-in when the organization asks for it.
OrgAccess org_access(Context& ctx, bool admin);

// The limit on one person's files in the organization: their own, else everyone's; null for none.
std::optional<std::int64_t> effective_limit(const Org& org, const OrgMember& member);
// Whether the member may keep files there at all (role, who may store, sharing off).
bool may_store(const Org& org, const OrgMember& member);
// Refuses (403/507) `bytes` more of the member's files in the organization's storage.
void check_org_room(Service& service, const Org& org, const OrgMember& member, std::int64_t bytes);

// True when any of the user's organizations turned sharing off.
bool sharing_off_for(Service& service, const std::string& user_id);
// Refuses (403 sharing_off) what sends things out through the service while sharing is off.
void refuse_when_sharing_off(Service& service, const std::string& user_id);

json org_entries(Service& service, const std::string& user_id);

// Appends to the organization's activity as the caller (marked when an operator acts as them).
void log_org(Context& ctx, const std::string& org_id, const std::string& kind, const json& details);

// The sentence a person is told on joining about what happens to what they share.
std::string leaving_sentence(const Org& org);

} // namespace cloud
