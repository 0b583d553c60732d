#include "routes/links_common.hpp"

#include "crypto.hpp"
#include "routes/common.hpp"

#include <algorithm>
#include <cctype>

namespace cloud {

LinksStore links(Service& service) {
    return LinksStore(service.database());
}

std::int64_t now_ms(Service& service) {
    return service.now() * 1000;
}

bool plausible_token(const std::string& token) {
    return token.size() >= 8 && token.size() <= 64 &&
           std::all_of(token.begin(), token.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

namespace {

std::optional<Link> path_link(Context& ctx) {
    std::string token = ctx.param("token");
    if (!plausible_token(token))
        return std::nullopt;
    return links(ctx.service).find(token);
}

[[noreturn]] void no_link() {
    throw ApiError(404, "not_found", "This link isn't available. It may have been turned off.");
}

} // namespace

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
    return *link;
}

bool is_owner(Context& ctx, const Link& link) {
    auto auth = ctx.maybe_auth();
    return auth && auth->user_id == link.user_id;
}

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

json common_fields(Context& ctx, const Link& link) {
    std::string origin = ctx.service.origin(ctx);
    std::string api = origin + "/v1/links/" + link.token;
    return {{"token", link.token},
            {"url", origin + "/s/" + link.token},
            {"title", link.title ? json(*link.title) : json(nullptr)},
            {"access", link.access},
            {"commentsOn", link.comments_on},
            {"embedSites", link.embed_sites},
            {"embedOnly", !link.embed_sites.empty()},
            {"revision", link.revision},
            {"manifestUrl", api + "/manifest"},
            {"mediaBaseUrl", api + "/media/"}};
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

std::string pass_mac(Service& service, const std::string& token, const std::string& expiry) {
    return crypto::hmac_sha256_hex(service.secret_key(), "link-pass\n" + token + "\n" + expiry);
}

} // namespace

std::string make_pass(Service& service, const std::string& token, std::int64_t expires_ms) {
    std::string expiry = std::to_string(expires_ms);
    return expiry + "." + pass_mac(service, token, expiry);
}

bool pass_valid(Service& service, const std::string& token, const std::string& pass) {
    std::size_t dot = pass.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 16 || pass.size() > 200)
        return false;
    std::string expiry = pass.substr(0, dot);
    if (!std::all_of(expiry.begin(), expiry.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    if (!crypto::equal(pass.substr(dot + 1), pass_mac(service, token, expiry)))
        return false;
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
    if (ancestors.empty())
        ancestors = " *";
    const std::string none = "frame-ancestors 'none'";
    std::size_t at = policy.find(none);
    if (at != std::string::npos)
        policy.replace(at, none.size(), "frame-ancestors" + ancestors);
    else
        policy += "; frame-ancestors" + ancestors;
    return policy;
}

std::size_t text_length(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace cloud
