/*
 * Decides what a person may do in an organization and how much they may keep there, reading
 * memberships and usage through an OrgsStore made for the call. The organization and member that
 * org_access finds are the pair the storage checks work on: may_store judges role and settings,
 * effective_limit picks the cap, and check_org_room compares both with the bytes in use. Refusals
 * leave as ApiError exceptions, so a check that returns has passed.
 */
#include "routes/orgs_common.hpp"

#include "routes/common.hpp"

namespace cloud {

OrgAccess org_access(Context& ctx, bool admin) {
    User user = ctx.user();
    // The lookup is by the caller's own id, so an organization that doesn't exist and one the
    // caller isn't in give the same 404.
    auto found = OrgsStore(ctx.service.database()).membership(ctx.param("id"), user.id);
    if (!found)
        throw ApiError(404, "org_not_found", "That organization isn't one of yours.");
    auto& [org, member] = *found;
    if (admin && member.role != "admin")
        throw ApiError(403, "not_admin", "Only the organization's admins can do that.");
    // Tested after the role, so a plain member hears not_admin and isn't told to turn on two-step
    // sign-in in vain.
    if (admin && org.admin_two_factor && !user.two_factor)
        throw ApiError(403, "two_factor_required",
                       "This organization asks its admins to use two-step sign-in. Turn it on "
                       "under Account to manage the organization.");
    return {org, member, ctx.auth().kind == "impersonation"};
}

std::optional<std::int64_t> effective_limit(const Org& org, const OrgMember& member) {
    // The member's own limit replaces the organization's and isn't combined with it, so it may be
    // higher as well as lower.
    return member.limit_bytes ? member.limit_bytes : org.per_person_bytes;
}

bool may_store(const Org& org, const OrgMember& member) {
    if (org.sharing_off || member.role == "viewer")
        return false;
    return org.uploads == "everyone" || member.role == "admin";
}

void check_org_room(Service& service, const Org& org, const OrgMember& member, std::int64_t bytes) {
    if (!may_store(org, member))
        throw ApiError(403, "org_no_uploads",
                       "You can't keep files in " + org.name + "'s storage.");
    OrgsStore orgs(service.database());
    // Filling the pool exactly is allowed: with 90 of 100 bytes used, 10 more pass and 11 get the
    // 507.
    if (orgs.used_bytes(org.id) + bytes > org.pool_bytes)
        throw ApiError(507, "org_full", org.name + "'s storage is full.");
    auto limit = effective_limit(org, member);
    // Passing the user id narrows the sum to this member's files. Both tests must pass, so a
    // member under their own limit is still refused when the pool is full.
    if (limit && orgs.used_bytes(org.id, member.user_id) + bytes > *limit)
        throw ApiError(507, "org_limit",
                       "That's more than your share of " + org.name + "'s storage.");
}

bool sharing_off_for(Service& service, const std::string& user_id) {
    for (const auto& [org, member] : OrgsStore(service.database()).orgs_of(user_id))
        if (org.sharing_off)
            return true;
    return false;
}

void refuse_when_sharing_off(Service& service, const std::string& user_id) {
    if (sharing_off_for(service, user_id))
        throw ApiError(403, "sharing_off", "Your organization has turned off sharing from Velmora.");
}

json org_entries(Service& service, const std::string& user_id) {
    OrgsStore orgs(service.database());
    json list = json::array();
    for (const auto& [org, member] : orgs.orgs_of(user_id)) {
        auto limit = effective_limit(org, member);
        // Full means nothing more fits, hence >= here where check_org_room, which adds the new
        // bytes first, uses >.
        bool full = orgs.used_bytes(org.id) >= org.pool_bytes;
        list.push_back({{"id", org.id},
                        {"name", org.name},
                        {"role", member.role},
                        {"active", true},
                        {"storage",
                         {{"usedBytes", orgs.used_bytes(org.id, user_id)},
                          {"perPersonBytes", limit ? json(*limit) : json(nullptr)},
                          {"canUpload", may_store(org, member)},
                          {"full", full}}},
                        {"library", libraries_offered}});
    }
    return list;
}

void log_org(Context& ctx, const std::string& org_id, const std::string& kind, const json& details) {
    const Auth& auth = ctx.auth();
    OrgsStore(ctx.service.database())
        .log(org_id, auth.user_id, auth.kind == "impersonation", kind, details, ctx.service.now());
}

std::string leaving_sentence(const Org& org) {
    if (org.leaving == "goes")
        return "What you share in " + org.name + "'s storage goes with you if you leave.";
    return "What you share in " + org.name + "'s storage stays with " + org.name +
           " if you leave.";
}

} // namespace cloud
