// An organization's e-mail domains: added by its admins, verified by a DNS TXT record looked up
// through the configured resolver, and, once verified with "join by signing in", a way in for
// anyone with a confirmed address there.
#include "crypto.hpp"
#include "dns/txt_lookup.hpp"
#include "org_domains_store.hpp"
#include "routes/common.hpp"
#include "routes/orgs_common.hpp"
#include "routes/routes.hpp"

#include <algorithm>

namespace cloud {

namespace {

// Manages the domains an organization claims, from claim to proof. add_domain stores an unverified
// domain with a random token, domain_json shows the DNS record that must be published, and
// verify_domain looks that record up and marks the domain as verified. Each handler first has
// org_access confirm an admin, and those that name a domain in the path then load it through
// path_domain. Another organization may claim the same domain until one of them verifies it, so
// that is checked when adding and again around verification.
constexpr std::string_view token_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// Record checks an organization may ask for within a minute (each one is a DNS lookup).
constexpr std::int64_t checks_per_minute = 20;
// The number is also written out in add_domain's error message; change both.
constexpr std::size_t domains_per_org = 50;

// Adds the DNS record to publish, worked out from the domain by domain_record, which verify_domain
// also uses. What admins are shown is therefore what gets checked.
json domain_json(const OrgDomain& d) {
    DomainRecord r = domain_record(d);
    return {{"domain", d.domain},
            {"role", d.role},
            {"autoJoin", d.auto_join},
            {"verified", d.verified_at.has_value()},
            {"record", {{"type", r.type}, {"name", r.name}, {"value", r.value}}}};
}

// Returns the error for the caller to throw, so adding and both checks in verify_domain answer
// alike.
ApiError taken(const std::string& domain) {
    return ApiError(409, "domain_taken",
                    "Another organization has already verified " + domain + ".");
}

// The name in the path is normalized as it was when added, so another spelling of it finds the
// same row. The search stays within the caller's organization: a domain held by a different one is
// a 404.
OrgDomain path_domain(Context& ctx, const OrgAccess& a) {
    auto d = OrgDomainsStore(ctx.service.database()).find(a.org.id, normal_domain(ctx.param("domain")));
    if (!d)
        throw ApiError(404, "not_found", "That domain isn't one of the organization's.");
    return *d;
}

void list_domains(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    json list = json::array();
    for (const auto& d : OrgDomainsStore(ctx.service.database()).domains(a.org.id))
        list.push_back(domain_json(d));
    ctx.json_answer(200, {{"domains", list}});
}

void add_domain(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    std::string typed = text_field(ctx.body(), "domain");
    std::string domain = normal_domain(typed);
    // An empty result from normal_domain means the text wasn't usable as a domain.
    if (domain.empty())
        throw ApiError(400, "bad_domain", "That isn't a domain name, such as example.org.");
    OrgDomainsStore domains(ctx.service.database());
    if (domains.verified_elsewhere(a.org.id, domain))
        throw taken(domain);
    // With 50 on the list, the next one is refused. Unverified domains count too.
    if (domains.domains(a.org.id).size() >= domains_per_org)
        throw ApiError(409, "too_many_domains", "An organization can have at most 50 domains.");
    // Starts unverified, with joining by sign-in off and the member role. The 32 random characters
    // are this claim's own token. The values are given by position, so their order must follow the
    // struct's fields.
    OrgDomain d{a.org.id, domain, "member", false,
                crypto::random_text(32, token_alphabet), std::nullopt};
    // A false result is taken to mean that this organization already has the domain.
    if (!domains.add(d))
        throw ApiError(409, "domain_exists", domain + " is already on the list.");
    log_org(ctx, a.org.id, "domain.added", {{"domain", domain}});
    ctx.json_answer(200, domain_json(d));
}

void change_domain(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    OrgDomain d = path_domain(ctx, a);
    json body = ctx.body();
    // Set only when the switch really changes, so sending the current value again makes no log
    // entry.
    std::optional<bool> auto_join;
    // Both settings are optional, and one that is left out keeps its stored value. They are
    // checked before save, so a bad value changes nothing.
    if (auto it = body.find("role"); it != body.end()) {
        std::string role = it->is_string() ? it->get<std::string>() : "";
        if (role != "member" && role != "viewer")
            throw ApiError(400, "bad_request", "People who join with a domain are members or viewers.");
        d.role = role;
    }
    if (auto it = body.find("autoJoin"); it != body.end()) {
        if (!it->is_boolean())
            throw ApiError(400, "bad_request", "autoJoin is true or false.");
        // Has to compare before the next statement overwrites the old value.
        if (it->get<bool>() != d.auto_join)
            auto_join = it->get<bool>();
        d.auto_join = it->get<bool>();
    }
    OrgDomainsStore(ctx.service.database()).save(d);
    if (auto_join)
        log_org(ctx, a.org.id, "domain.autoJoin", {{"domain", d.domain}, {"on", *auto_join}});
    ctx.json_answer(200, domain_json(d));
}

void verify_domain(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    OrgDomain d = path_domain(ctx, a);
    auto& s = ctx.service;
    OrgDomainsStore domains(s.database());
    // Verifying again simply repeats the answer, with no DNS lookup and no use of the check
    // allowance.
    if (d.verified_at) {
        ctx.json_answer(200, domain_json(d));
        return;
    }
    if (domains.verified_elsewhere(a.org.id, d.domain))
        throw taken(d.domain);
    // Counted per organization, not per person or domain. It comes after the checks that need no
    // DNS, so requests those settle don't use up the allowance.
    s.limit("org-domain-check:" + a.org.id, checks_per_minute, 60,
            "Too many checks at once. Wait a minute, then check again.");
    DomainRecord record = domain_record(d);
    std::vector<std::string> texts;
    try {
        // A failed lookup is a 502 and says nothing about the record; a lookup that works but
        // lacks the value is the 409 below.
        texts = dns::txt_records(record.name, s.config().dns_resolver);
    } catch (const dns::LookupFailed&) {
        throw ApiError(502, "dns_unavailable",
                       "We couldn't look up " + d.domain + "'s DNS records just now. Try again in a minute.");
    }
    // The name may carry other TXT records; one exact match is enough.
    if (std::find(texts.begin(), texts.end(), record.value) == texts.end())
        throw ApiError(409, "record_not_found",
                       "The DNS record for " + d.domain + " isn't there yet. Check that its name and "
                       "value are exactly as shown; a new record can take a while to show.");
    // The lookup takes time, and another organization may have verified the domain meanwhile. A
    // refusal here is therefore answered as taken, although the earlier check passed.
    if (!domains.verify(a.org.id, d.domain, s.now()))
        throw taken(d.domain);
    log_org(ctx, a.org.id, "domain.verified", {{"domain", d.domain}});
    // The local copy was loaded before verification, so it is updated for the answer to say
    // verified.
    d.verified_at = s.now();
    ctx.json_answer(200, domain_json(d));
}

void remove_domain(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    // Loading the domain first gives a 404 for an unknown one and supplies the stored spelling for
    // the removal and the log.
    OrgDomain d = path_domain(ctx, a);
    OrgDomainsStore(ctx.service.database()).remove(a.org.id, d.domain);
    log_org(ctx, a.org.id, "domain.removed", {{"domain", d.domain}});
    ctx.no_content();
}

} // namespace

void add_org_domains_routes(Router& router) {
    router.add("GET", "/v1/orgs/{id}/domains", list_domains);
    router.add("POST", "/v1/orgs/{id}/domains", add_domain);
    router.add("PUT", "/v1/orgs/{id}/domains/{domain}", change_domain);
    router.add("POST", "/v1/orgs/{id}/domains/{domain}/verify", verify_domain);
    router.add("DELETE", "/v1/orgs/{id}/domains/{domain}", remove_domain);
}

} // namespace cloud
