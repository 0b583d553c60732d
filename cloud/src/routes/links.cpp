// Share links: making one for a stored manifest, the owner's list, turning a link off, where it
// may be embedded, and the public view with the manifest and media it serves.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/orgs_common.hpp"
#include "routes/routes.hpp"

#include <algorithm>
#include <cctype>

namespace cloud {

namespace {

// Counted after repeats have been dropped, so the same site written twice takes one place.
constexpr std::size_t max_sites = 50;

void create_link(Context& ctx) {
    User user = ctx.user();
    ctx.owner_only();
    require_confirmed(ctx.service, user);
    refuse_when_sharing_off(ctx.service, user.id);
    json body = ctx.body();
    LinkObject object = owned_manifest(ctx, user, text_field(body, "manifestObjectId"));
    std::string project_id = text_field(body, "projectId");
    if (!project_id.empty() && !plausible_project_id(project_id))
        throw ApiError(400, "bad_request", "That isn't a project's id.");

    Link link;
    link.token = crypto::random_token(24); // 192 random bits, 32 URL-safe characters
    link.user_id = user.id;
    // The link takes its storage from the manifest, not from the request. update_link() later
    // holds each new version to the same storage.
    link.org_id = object.org_id;
    link.manifest_object_id = object.id;
    std::string title = checked_title(body);
    // An empty title is left unset and not stored as empty text. The project id below is treated
    // the same way.
    if (!title.empty())
        link.title = title;
    if (!project_id.empty())
        link.project_id = project_id;
    link.created_at = now_ms(ctx.service);
    auto store = links(ctx.service);
    // The store decides whether the project is free, so two devices publishing at once can't both
    // get a link. The loser receives 409 with the other link's token and can update that one. The
    // token is null if that link was turned off in between.
    if (!store.create(link)) {
        // Another device published this project first: the caller updates that link instead.
        auto live = store.live_for_project(user.id, project_id);
        throw ApiError(409, "link_exists", "This project already has a link.",
                       {{"token", live ? json(live->token) : json(nullptr)}});
    }
    ctx.json_answer(200, link_json(ctx, link));
}

void list_links(Context& ctx) {
    const Auth& auth = ctx.auth();
    auto project = ctx.query_value("projectId");
    json all = json::array();
    // Without projectId each of the user's links is listed. With one, a link that has no project
    // doesn't match.
    for (const auto& link : links(ctx.service).of_user(auth.user_id))
        if (!project || link.project_id == *project)
            all.push_back(link_json(ctx, link));
    ctx.json_answer(200, {{"links", all}});
}

void get_link(Context& ctx) {
    Link link = live_link(ctx);
    // One address for two audiences: the owner gets the full view, anyone else the public one.
    ctx.json_answer(200, is_owner(ctx, link) ? link_json(ctx, link) : public_link_json(ctx, link));
}

void revoke_link(Context& ctx) {
    Link link = owned_link(ctx, true);
    // Turned off elsewhere meanwhile: said, so a list turning many off can show which.
    if (link.revoked_at)
        throw ApiError(404, "not_found", "This link isn't available. It may have been turned off.");
    auto store = links(ctx.service);
    store.revoke(link.token, now_ms(ctx.service));
    // Read again so that the answer shows the link as turned off. This needs find() to return
    // revoked links as well.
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
    // Only a host, with a port if need be, gets through: "example.com:8443" passes, while
    // "example.com/page" fails on its slash and "*.example.com" on its star. The length is that of
    // what remains after the scheme and closing slashes are gone.
    bool ok = !site.empty() && site.size() <= 253 && site.front() != '.' && site.front() != '-' &&
              std::all_of(site.begin(), site.end(), [](unsigned char c) {
                  // The lambda takes unsigned char because isalnum() is undefined for negative
                  // values, which the bytes of non-ASCII text can be.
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
    // Nothing is stored until the whole list has passed; one bad entry refuses the request and the
    // link keeps its old sites.
    for (const auto& entry : *it) {
        auto site = entry.is_string() ? site_origin(entry.get<std::string>()) : std::nullopt;
        // Kept apart from the next case because that message quotes the entry, and
        // get<std::string>() would throw on one that isn't text.
        if (!site && !entry.is_string())
            throw ApiError(400, "bad_site", "Each website is an address written as text.");
        if (!site)
            throw ApiError(400, "bad_site",
                           "“" + entry.get<std::string>().substr(0, 200) +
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

// How long a replaced revision's media stay served, so viewers partway through finish it.
constexpr std::int64_t replaced_media_ms = 24LL * 3600 * 1000;

LinkObject manifest_object_of(Context& ctx, const std::string& id) {
    auto object = link_object(ctx.service, id);
    if (!object)
        throw ApiError(404, "not_found", "This link's video is gone.");
    return *object;
}

void serve_manifest(Context& ctx, const std::string& manifest_id) {
    // The headers below are set after this call so that they replace any it has set itself.
    serve_link_object(ctx, manifest_object_of(ctx, manifest_id));
    ctx.response.set(http::field::content_type, "application/json");
    // This address keeps its name when update_link() puts a new manifest behind it, so a browser
    // has to ask again before it reuses a copy. "private" keeps the copy out of shared caches.
    ctx.response.set(http::field::cache_control, "private, no-cache");
}

// Serves a media object only when the manifest names it: the owner's other objects stay out of
// reach.
void serve_media(Context& ctx, const std::string& manifest_id) {
    std::string key = ctx.param("key");
    LinkObject manifest_object = manifest_object_of(ctx, manifest_id);
    json manifest = link_manifest(ctx.service, manifest_object);
    bool listed = false;
    if (manifest.is_object() && manifest.contains("media") && manifest["media"].is_array())
        for (const auto& entry : manifest["media"])
            listed = listed || (entry.is_string() && entry.get<std::string>() == key);
    if (!listed)
        throw ApiError(404, "not_found", "There's nothing at that address.");
    // Looked up under the manifest's user and organization, not the caller's, since the person
    // watching is usually not the owner.
    auto object =
        link_object_by_key(ctx.service, manifest_object.user_id, manifest_object.org_id, key);
    if (!object)
        throw ApiError(404, "not_found", "There's nothing at that address.");
    serve_link_object(ctx, *object);
    // Media may be reused for an hour without asking, unlike the manifest.
    ctx.response.set(http::field::cache_control, "private, max-age=3600");
}

void get_manifest(Context& ctx) {
    serve_manifest(ctx, watchable_link(ctx).manifest_object_id);
}

void get_media(Context& ctx) {
    serve_media(ctx, watchable_link(ctx).manifest_object_id);
}

std::int64_t path_revision(Context& ctx) {
    std::string text = ctx.param("revision");
    // At most 12 digits means at most 999999999999, so stoll() below can neither overflow nor fail
    // to parse. Anything else is answered as an address that doesn't exist.
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw ApiError(404, "not_found", "There's nothing at that address.");
    return std::stoll(text);
}

void get_revision_manifest(Context& ctx) {
    Link link = watchable_link(ctx);
    std::int64_t revision = path_revision(ctx);
    if (revision == link.revision)
        return serve_manifest(ctx, link.manifest_object_id);
    // With the link at revision 3, asking for 3 serves the manifest, 2 gives 410 if the store
    // remembers it, and 5 gives 404. The 410 tells a player to load the link afresh.
    if (revision < link.revision && links(ctx.service).old_revision(link.token, revision))
        throw ApiError(410, "revision_replaced", "This link shows a newer version now.");
    throw ApiError(404, "not_found", "There's nothing at that address.");
}

void get_revision_media(Context& ctx) {
    Link link = watchable_link(ctx);
    std::int64_t revision = path_revision(ctx);
    if (revision == link.revision)
        return serve_media(ctx, link.manifest_object_id);
    // The store is asked only about revisions below the current one; a higher number goes straight
    // to the 404.
    auto old = revision < link.revision ? links(ctx.service).old_revision(link.token, revision)
                                        : std::nullopt;
    if (!old)
        throw ApiError(404, "not_found", "There's nothing at that address.");
    // Media outlive their manifest by design: an old manifest gives 410 at once, while its media
    // are served until 86400000 ms after the replacement and give 410 from then on.
    if (old->replaced_at + replaced_media_ms < now_ms(ctx.service))
        throw ApiError(410, "revision_replaced", "This link shows a newer version now.");
    // The old manifest decides what is listed, so media that the new version no longer names still
    // play for those who are partway through.
    serve_media(ctx, old->manifest_object_id);
}

// A new version of what the link shows: the next revision, under new addresses.
void update_link(Context& ctx) {
    Link link = owned_link(ctx, true);
    if (link.revoked_at)
        throw ApiError(404, "not_found", "This link isn't available. It may have been turned off.");
    User user = ctx.user();
    json body = ctx.body();
    LinkObject object = owned_manifest(ctx, user, text_field(body, "manifestObjectId"));
    // The link keeps its org_id for life here, and its media are looked up through the manifest's
    // organization, so the two must agree.
    if (object.org_id != link.org_id)
        throw ApiError(400, "bad_request", "The new version must be in the same storage as the link.");
    std::optional<std::string> title;
    // A missing title and an empty one both pass nullopt on, so an empty text isn't handed over as
    // the new title.
    if (body.contains("title")) {
        std::string checked = checked_title(body);
        if (!checked.empty())
            title = checked;
    }
    auto store = links(ctx.service);
    store.replace_manifest(link.token, object.id, title, now_ms(ctx.service));
    ctx.json_answer(200, link_json(ctx, *store.find(link.token)));
}

} // namespace

// Addresses without a revision follow whatever the link shows now. Those with one stay tied to a
// single version, so a player that began on it doesn't get media from another.
void add_links_routes(Router& router) {
    router.add("POST", "/v1/links", create_link);
    router.add("GET", "/v1/links", list_links);
    router.add("GET", "/v1/links/{token}", get_link);
    router.add("DELETE", "/v1/links/{token}", revoke_link);
    router.add("PUT", "/v1/links/{token}/sites", set_sites);
    router.add("GET", "/v1/links/{token}/manifest", get_manifest);
    router.add("GET", "/v1/links/{token}/media/{key*}", get_media);
    router.add("PUT", "/v1/links/{token}", update_link);
    router.add("GET", "/v1/links/{token}/revisions/{revision}/manifest", get_revision_manifest);
    router.add("GET", "/v1/links/{token}/revisions/{revision}/media/{key*}", get_revision_media);
}

} // namespace cloud
