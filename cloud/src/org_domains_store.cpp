/*
 * Holds the e-mail domains organizations claim and turns verified ones into memberships. A claim
 * starts with add(), domain_record() gives the TXT record that shows its token, and verify()
 * stamps the time; verify() looks nothing up in DNS, so its caller must have found the record
 * first. join_by_domain() asks joinable() for the domains matching an address and adds the person
 * through OrgsStore. Domains are compared as exact text, so a stored one must be in the form
 * normal_domain() gives.
 */
#include "org_domains_store.hpp"

#include "orgs_store.hpp"
#include "text.hpp"

#include <algorithm>
#include <cctype>

namespace cloud {

namespace {

constexpr const char* columns = "org_id, domain, role, auto_join, token, verified_at";

OrgDomain to_domain(const db::Row& r) {
    return {r.text("org_id"), r.text("domain"),      r.text("role"),
            r.integer("auto_join") != 0, r.text("token"), db::optional_integer(r, "verified_at")};
}

std::string trim_spaces(const std::string& text) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
    // For text of only spaces `begin` stands at the end and `end` at the start, so this check
    // answers an empty string instead of building one from a backwards range.
    return begin < end ? std::string(begin, end) : std::string();
}

} // namespace

DomainRecord domain_record(const OrgDomain& d) {
    return {"TXT", "_velmora." + d.domain, "velmora-domain-verification=" + d.token};
}

// Strips first and checks after, so " @Example.COM. " comes out as "example.com". Only one leading
// @ and one trailing dot are taken off; a second of either fails the label checks.
std::string normal_domain(const std::string& typed) {
    std::string d = lower(trim_spaces(typed));
    if (d.starts_with("@"))
        d.erase(0, 1);
    if (d.ends_with("."))
        d.pop_back();
    if (d.empty() || d.size() > 253)
        return "";
    std::size_t labels = 0;
    std::size_t start = 0;
    // `<=` gives a dot at the very end its own pass: "a.b." has size 4, start reaches 4, and the
    // empty label found there refuses the name. Without such a dot, start ends at size + 1 and the
    // loop stops.
    while (start <= d.size()) {
        std::size_t end = d.find('.', start);
        if (end == std::string::npos)
            end = d.size();
        std::string label = d.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return "";
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                return "";
        ++labels;
        start = end + 1;
    }
    // A name under a top-level domain, never the top-level domain itself.
    return labels >= 2 ? d : "";
}

std::vector<OrgDomain> OrgDomainsStore::domains(const std::string& org_id) {
    std::vector<OrgDomain> list;
    for (const auto& r : db_.query(std::string("SELECT ") + columns +
                                       " FROM org_domains WHERE org_id = $1 ORDER BY domain",
                                   {org_id}))
        list.push_back(to_domain(r));
    return list;
}

std::optional<OrgDomain> OrgDomainsStore::find(const std::string& org_id, const std::string& domain) {
    auto rows = db_.query(std::string("SELECT ") + columns +
                              " FROM org_domains WHERE org_id = $1 AND domain = $2",
                          {org_id, domain});
    if (rows.empty())
        return std::nullopt;
    return to_domain(rows.front());
}

// A conflict returns no row, so one row means the claim is new. verified_at isn't written,
// whatever `d` holds.
bool OrgDomainsStore::add(const OrgDomain& d) {
    return db_.query("INSERT INTO org_domains (org_id, domain, role, auto_join, token) VALUES ($1, "
                     "$2, $3, $4, $5) ON CONFLICT (org_id, domain) DO NOTHING RETURNING domain",
                     {d.org_id, d.domain, d.role, std::int64_t{d.auto_join}, d.token})
               .size() == 1;
}

// Only the role and auto_join change; the token and verified_at in `d` are ignored.
void OrgDomainsStore::save(const OrgDomain& d) {
    db_.query("UPDATE org_domains SET role = $3, auto_join = $4 WHERE org_id = $1 AND domain = $2",
              {d.org_id, d.domain, d.role, std::int64_t{d.auto_join}});
}

bool OrgDomainsStore::remove(const std::string& org_id, const std::string& domain) {
    return !db_.query("DELETE FROM org_domains WHERE org_id = $1 AND domain = $2 RETURNING domain",
                      {org_id, domain})
                .empty();
}

bool OrgDomainsStore::verified_elsewhere(const std::string& org_id, const std::string& domain) {
    return !db_.query("SELECT org_id FROM org_domains WHERE domain = $1 AND org_id <> $2 AND "
                      "verified_at IS NOT NULL",
                      {domain, org_id})
                .empty();
}

bool OrgDomainsStore::verify(const std::string& org_id, const std::string& domain, std::int64_t now) {
    bool done = false;
    db_.transaction([&](db::Connection& c) {
        // The unique index on verified domains holds this against two organizations at once.
        if (!c.query("SELECT org_id FROM org_domains WHERE domain = $1 AND org_id <> $2 AND "
                     "verified_at IS NOT NULL",
                     {domain, org_id})
                 .empty())
            return;
        // COALESCE keeps the first time: verified at 100 and again at 200, it stays 100.
        c.query("UPDATE org_domains SET verified_at = COALESCE(verified_at, $3) WHERE org_id = $1 "
                "AND domain = $2",
                {org_id, domain, now});
        done = true;
    });
    return done;
}

std::vector<OrgDomain> OrgDomainsStore::joinable(const std::string& email) {
    std::vector<OrgDomain> list;
    auto at = email.rfind('@');
    if (at == std::string::npos)
        return list;
    // The address's domain and every domain above it: a.b.example.com, b.example.com, ...
    std::string domain = normal_domain(email.substr(at + 1));
    while (!domain.empty()) {
        for (const auto& r :
             db_.query(std::string("SELECT ") + columns +
                           " FROM org_domains WHERE domain = $1 AND verified_at IS NOT NULL AND "
                           "auto_join = 1",
                       {domain}))
            list.push_back(to_domain(r));
        auto dot = domain.find('.');
        domain = dot == std::string::npos ? "" : domain.substr(dot + 1);
    }
    return list;
}

void join_by_domain(db::Database& database, const std::string& user_id, const std::string& email,
                    std::int64_t now) {
    OrgsStore orgs(database);
    for (const auto& d : OrgDomainsStore(database).joinable(lower(email))) {
        // Someone who left or was removed comes back by a code, not by signing in again.
        if (orgs.member(d.org_id, user_id) || orgs.departure(d.org_id, user_id))
            continue;
        // The nearest domain comes first, so when one organization holds both a.example.com and
        // example.com, the first gives the role and the second finds a member and is skipped.
        // add_member() answers false if another sign-in added the person meanwhile, which keeps
        // the activity to one entry.
        if (orgs.add_member({d.org_id, user_id, d.role, "domain", now, std::nullopt}))
            orgs.log(d.org_id, user_id, false, "joined", {{"via", "domain"}, {"domain", d.domain}}, now);
    }
}

} // namespace cloud
