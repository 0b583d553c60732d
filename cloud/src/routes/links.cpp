// Share links: making one for a stored manifest, the owner's list, turning a link off, where it
// may be embedded, and the public view with the manifest and media it serves.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"

#include <algorithm>
#include <cctype>

namespace cloud {

namespace {

constexpr std::size_t max_title = 200;
constexpr std::size_t max_sites = 50;

void create_link(Context& ctx) {
    User user = ctx.user();
    ctx.owner_only();
    json body = ctx.body();
    std::string manifest_id = text_field(body, "manifestObjectId");
    if (manifest_id.empty())
        throw ApiError(400, "bad_request", "Say which manifest the link shows.");
    auto object = link_object(ctx.service, manifest_id);
    if (!object)
        throw ApiError(404, "not_found", "That manifest isn't in your storage.");
    if (object->user_id != user.id)
        throw ApiError(403, "forbidden", "Only the person who uploaded it can share it.");
    auto text = link_object_text(ctx.service, *object);
    json manifest = text ? json::parse(*text, nullptr, false) : json();
    if (!manifest.is_object())
        throw ApiError(400, "bad_manifest", "That object isn't a manifest Velmora can show.");

    Link link;
    link.token = crypto::random_token(24); // 192 random bits, 32 URL-safe characters
    link.user_id = user.id;
    link.org_id = object->org_id;
    link.manifest_object_id = object->id;
    // One line: the title goes into mail subjects and page titles.
    std::string title = text_field(body, "title");
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    title = trim(title);
    if (text_length(title) > max_title)
        throw ApiError(400, "title_too_long", "A title can have at most 200 characters.");
    if (!title.empty())
        link.title = title;
    link.created_at = now_ms(ctx.service);
    links(ctx.service).create(link);
    ctx.json_answer(200, link_json(ctx, link));
}

void list_links(Context& ctx) {
    const Auth& auth = ctx.auth();
    json all = json::array();
    for (const auto& link : links(ctx.service).of_user(auth.user_id))
        all.push_back(link_json(ctx, link));
    ctx.json_answer(200, {{"links", all}});
}

void get_link(Context& ctx) {
    Link link = live_link(ctx);
    ctx.json_answer(200, is_owner(ctx, link) ? link_json(ctx, link) : public_link_json(ctx, link));
}

void revoke_link(Context& ctx) {
    Link link = owned_link(ctx, true);
    auto store = links(ctx.service);
    store.revoke(link.token, now_ms(ctx.service));
    ctx.json_answer(200, link_json(ctx, *store.find(link.token)));
}

// "example.com", "https://Example.com/" → "https://example.com"; nullopt when it isn't a site.
std::optional<std::string> site_origin(std::string site) {
    site = lower(trim(site));
    if (site.starts_with("https://"))
        site = site.substr(8);
    else if (site.find("://") != std::string::npos)
        return std::nullopt;
    while (!site.empty() && site.back() == '/')
        site.pop_back();
    bool ok = !site.empty() && site.size() <= 253 && site.front() != '.' && site.front() != '-' &&
              std::all_of(site.begin(), site.end(), [](unsigned char c) {
                  return std::isalnum(c) || c == '.' || c == '-' || c == ':';
              });
    if (!ok)
        return std::nullopt;
    return "https://" + site;
}

void set_sites(Context& ctx) {
    Link link = owned_link(ctx, true);
    if (link.revoked_at)
        throw ApiError(404, "not_found", "This link isn't available. It may have been turned off.");
    json body = ctx.body();
    auto it = body.find("sites");
    if (it == body.end() || !it->is_array())
        throw ApiError(400, "bad_request", "Give the list of websites.");
    std::vector<std::string> sites;
    for (const auto& entry : *it) {
        auto site = entry.is_string() ? site_origin(entry.get<std::string>()) : std::nullopt;
        if (!site)
            throw ApiError(400, "bad_site",
                           "“" + (entry.is_string() ? entry.get<std::string>() : entry.dump()) +
                               "” isn't a website address.");
        if (std::find(sites.begin(), sites.end(), *site) == sites.end())
            sites.push_back(*site);
    }
    if (sites.size() > max_sites)
        throw ApiError(400, "too_many_sites", "A link can name at most 50 websites.");
    auto store = links(ctx.service);
    store.set_embed_sites(link.token, sites);
    ctx.json_answer(200, link_json(ctx, *store.find(link.token)));
}

// The manifest's own object, which every media request checks its key against.
std::pair<LinkObject, json> manifest_of(Context& ctx, const Link& link) {
    auto object = link_object(ctx.service, link.manifest_object_id);
    auto text = object ? link_object_text(ctx.service, *object) : std::nullopt;
    if (!text)
        throw ApiError(404, "not_found", "This link's video is gone.");
    json manifest = json::parse(*text, nullptr, false);
    return {*object, manifest};
}

void get_manifest(Context& ctx) {
    Link link = watchable_link(ctx);
    auto [object, manifest] = manifest_of(ctx, link);
    serve_link_object(ctx, object);
    ctx.response.set(http::field::content_type, "application/json");
    ctx.response.set(http::field::cache_control, "private, no-cache");
}

void get_media(Context& ctx) {
    Link link = watchable_link(ctx);
    std::string key = ctx.param("key");
    auto [manifest_object, manifest] = manifest_of(ctx, link);
    // Only what the manifest names: the owner's other objects stay out of reach.
    bool listed = false;
    if (manifest.is_object() && manifest.contains("media") && manifest["media"].is_array())
        for (const auto& entry : manifest["media"])
            listed = listed || (entry.is_string() && entry.get<std::string>() == key);
    if (!listed)
        throw ApiError(404, "not_found", "There's nothing at that address.");
    auto object =
        link_object_by_key(ctx.service, manifest_object.user_id, manifest_object.org_id, key);
    if (!object)
        throw ApiError(404, "not_found", "There's nothing at that address.");
    serve_link_object(ctx, *object);
    ctx.response.set(http::field::cache_control, "private, max-age=3600");
}

} // namespace

void add_links_routes(Router& router) {
    router.add("POST", "/v1/links", create_link);
    router.add("GET", "/v1/links", list_links);
    router.add("GET", "/v1/links/{token}", get_link);
    router.add("DELETE", "/v1/links/{token}", revoke_link);
    router.add("PUT", "/v1/links/{token}/sites", set_sites);
    router.add("GET", "/v1/links/{token}/manifest", get_manifest);
    router.add("GET", "/v1/links/{token}/media/{key*}", get_media);
}

} // namespace cloud
