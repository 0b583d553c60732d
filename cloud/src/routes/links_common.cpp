/*
 * Decides which link a request may reach and how links are described to owners and viewers.
 * Handlers get their link from one of three lookups: owned_link for the signed-in owner, live_link
 * for links neither turned off nor taken down, and watchable_link, which builds on live_link and
 * adds the access rule. Invited viewers carry a signed pass that make_pass creates and pass_valid
 * checks with the same MAC, so nothing about a pass is looked up in the database. The rest builds
 * the JSON for a link, sets which sites may frame its page, and checks text that several routes
 * accept.
 */
#include "routes/links_common.hpp"

#include "crypto.hpp"
#include "moderation_store.hpp"
#include "routes/common.hpp"

#include <algorithm>
#include <cctype>

namespace cloud {

// Returned by value: each call makes a new store over the service's one database.
LinksStore links(Service& service) {
    return LinksStore(service.database());
}

// Turns the service's seconds into milliseconds, the unit of creation times and pass expiries.
// Comparing an expiry with service.now() directly would be off by a factor of 1000.
std::int64_t now_ms(Service& service) {
    return service.now() * 1000;
}

// Checks the shape only, not that such a link exists: 8 to 64 letters, digits, "_" or "-".
bool plausible_token(const std::string& token) {
    return token.size() >= 8 && token.size() <= 64 &&
           std::all_of(token.begin(), token.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

namespace {

// A token of the wrong shape never reaches the database and looks the same to callers as one that
// isn't found.
std::optional<Link> path_link(Context& ctx) {
    std::string token = ctx.param("token");
    if (!plausible_token(token))
        return std::nullopt;
    return links(ctx.service).find(token);
}

// One answer for each cause, so a caller can't tell a link that never existed from one that was
// turned off. Because it never returns, callers may dereference their optional right after it.
[[noreturn]] void no_link() {
    throw ApiError(404, "not_found", "This link isn't available. It may have been turned off.");
}

} // namespace

// `change` adds the owner_only check for requests that alter something. Somebody else's link
// answers 404, not 403, so its existence isn't given away. Links that were turned off are still
// returned; callers that mind must look at revoked_at.
Link owned_link(Context& ctx, bool change) {
    const Auth& auth = ctx.auth();
    if (change)
        ctx.owner_only();
    auto link = path_link(ctx);
    if (!link || link->user_id != auth.user_id)
        no_link();
    return *link;
}

Link live_link(Context& ctx) {
    auto link = path_link(ctx);
    if (!link || link->revoked_at)
        no_link();
    // Taken down by an operator, or its owner's account closed: gone for everyone at once.
    ModerationStore moderation(ctx.service.database());
    if (moderation.taken_down(link->token) || moderation.closed(link->user_id))
        no_link();
    return *link;
}

// Uses maybe_auth, so a visitor who isn't signed in gets false.
bool is_owner(Context& ctx, const Link& link) {
    auto auth = ctx.maybe_auth();
    return auth && auth->user_id == link.user_id;
}

// live_link runs first, so a link that was turned off or taken down stays shut even for its owner
// or a valid pass. The owner needs no pass.
Link watchable_link(Context& ctx) {
    Link link = live_link(ctx);
    if (link.access == "anyone" || is_owner(ctx, link))
        return link;
    auto pass = ctx.query_value("p");
    if (pass && pass_valid(ctx.service, link.token, *pass))
        return link;
    throw ApiError(403, "pass_required", "Only invited viewers can watch this.");
}

namespace {

// Goes into the public answer as well as the owner's, so whatever is added here becomes visible to
// viewers. Fields for the owner alone belong in link_json.
json common_fields(Context& ctx, const Link& link) {
    std::string origin = ctx.service.origin(ctx);
    std::string api = origin + "/v1/links/" + link.token;
    std::string revision = api + "/revisions/" + std::to_string(link.revision);
    return {{"token", link.token},
            {"url", origin + "/s/" + link.token},
            {"title", link.title ? json(*link.title) : json(nullptr)},
            {"access", link.access},
            {"commentsOn", link.comments_on},
            {"embedSites", link.embed_sites},
            {"embedOnly", !link.embed_sites.empty()},
            {"revision", link.revision},
            {"projectId", link.project_id ? json(*link.project_id) : json(nullptr)},
            // Addresses name the revision, so a page that opened an older one notices the
            // change (its manifest answers 410) and still finishes what it started.
            {"manifestUrl", revision + "/manifest"},
            {"mediaBaseUrl", revision + "/media/"}};
}

json optional_number(const std::optional<std::int64_t>& value) {
    return value ? json(*value) : json(nullptr);
}

} // namespace

json link_json(Context& ctx, const Link& link) {
    json out = common_fields(ctx, link);
    out["emailComments"] = link.email_comments;
    out["createdAt"] = link.created_at;
    out["views"] = link.views;
    out["lastViewedAt"] = optional_number(link.last_viewed_at);
    out["revokedAt"] = optional_number(link.revoked_at);
    return out;
}

json public_link_json(Context& ctx, const Link& link) {
    json out = common_fields(ctx, link);
    out["createdAt"] = link.created_at;
    return out;
}

namespace {

// The fixed prefix keeps this MAC apart from other uses of the same key, and the newlines keep
// token and expiry from running together. Changing this layout invalidates every pass already
// handed out.
std::string pass_mac(Service& service, const std::string& token, const std::string& expiry) {
    return crypto::hmac_sha256_hex(service.secret_key(), "link-pass\n" + token + "\n" + expiry);
}

} // namespace

// The expiry stands in plain digits before the dot, as in "1700000000000.<hex>", so pass_valid can
// read it back and compute the MAC again.
std::string make_pass(Service& service, const std::string& token, std::int64_t expires_ms) {
    std::string expiry = std::to_string(expires_ms);
    return expiry + "." + pass_mac(service, token, expiry);
}

bool pass_valid(Service& service, const std::string& token, const std::string& pass) {
    std::size_t dot = pass.find('.');
    // Each bound matters to stoll below: an empty expiry would make it throw, and at most 16
    // digits always fit 64 bits.
    if (dot == std::string::npos || dot == 0 || dot > 16 || pass.size() > 200)
        return false;
    std::string expiry = pass.substr(0, dot);
    if (!std::all_of(expiry.begin(), expiry.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    // The MAC covers the expiry and the token, so a pass with a later date or one made for another
    // link fails here, before its date is read.
    if (!crypto::equal(pass.substr(dot + 1), pass_mac(service, token, expiry)))
        return false;
    // A pass is already invalid at the very millisecond it expires.
    return std::stoll(expiry) > now_ms(service);
}

std::string link_page_policy(Service& service, const std::string& path, std::string policy) {
    auto segments = split_path(path);
    if (segments.size() != 2 || (segments[0] != "s" && segments[0] != "e") ||
        !plausible_token(segments[1]))
        return policy;
    auto link = links(service).find(segments[1]);
    if (!link || link->revoked_at)
        return policy;
    std::string ancestors;
    for (const auto& site : link->embed_sites) {
        // Sites are kept as "https://host"; their subdomains may frame the page too.
        ancestors += " " + site;
        if (site.starts_with("https://"))
            ancestors += " https://*." + site.substr(8);
    }
    // No sites listed means that any site may frame the page.
    if (ancestors.empty())
        ancestors = " *";
    const std::string none = "frame-ancestors 'none'";
    // Replaced in place, because browsers heed the first frame-ancestors directive and ignore a
    // second; appending would leave 'none' in force.
    std::size_t at = policy.find(none);
    if (at != std::string::npos)
        policy.replace(at, none.size(), "frame-ancestors" + ancestors);
    else
        policy += "; frame-ancestors" + ancestors;
    return policy;
}

// The first character must be a letter or digit, which rules out "..". The empty check has to come
// before id[0].
bool plausible_project_id(const std::string& id) {
    auto allowed = [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; };
    return !id.empty() && id.size() <= 128 && std::isalnum(static_cast<unsigned char>(id[0])) &&
           std::all_of(id.begin(), id.end(), allowed);
}

bool one_of(const std::string& value, std::initializer_list<const char*> allowed) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return value == a; });
}

// The checks run before the per-address limit, so a mistyped report isn't counted. Signing in is
// optional; reporter_id is set only for a signed-in sender.
ReportFields report_fields(Context& ctx) {
    json body = ctx.body();
    ReportFields r;
    r.reason = text_field(body, "reason");
    if (!one_of(r.reason, {"csam", "ncii", "copyright", "violence", "sexual", "other"}))
        throw ApiError(400, "bad_reason", "Choose what's wrong.");
    r.details = trim(text_field(body, "details"));
    r.contact = trim(text_field(body, "contact"));
    if (text_length(r.details) > 5000)
        throw ApiError(400, "details_too_long", "Details can have at most 5000 characters.");
    if (text_length(r.contact) > 254)
        throw ApiError(400, "contact_too_long", "That address is too long.");
    limit_from_address(ctx, "reports", ctx.service.config().limits.posts_per_address_minute);
    if (auto auth = ctx.maybe_auth())
        r.reporter_id = auth->user_id;
    return r;
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. "é" is C3
// A9: C3 counts, A9 doesn't, which makes 1. A symbol built from several code points counts more
// than once.
std::size_t text_length(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string checked_title(const json& body) {
    std::string title = text_field(body, "title");
    // Control characters become spaces before trimming, so "\tDemo\n" ends as "Demo". The cast
    // matters: where char is signed, the bytes of "é" would be negative, fall below 0x20 and be
    // wiped out.
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    title = trim(title);
    if (text_length(title) > 200)
        throw ApiError(400, "title_too_long", "A title can have at most 200 characters.");
    return title;
}

} // namespace cloud
