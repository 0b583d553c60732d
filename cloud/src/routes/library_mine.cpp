// A person's own side of the Library: "Your videos" (their synced recordings and share links,
// each with the item it was published as), the address that plays a synced recording for the
// publish dialog's preview, and publishing a synced recording. Its web copy is made in the
// background (library_web_copies.hpp); the item says `preparing` until then.
#include "crypto.hpp"
#include "library_store.hpp"
#include "routes/common.hpp"
#include "routes/library_common.hpp"
#include "routes/links_common.hpp"
#include "routes/orgs_common.hpp"
#include "routes/routes.hpp"
#include "routes/sync.hpp"

#include <cmath>

namespace cloud {

namespace {

// mine() takes no cursor, so these two caps bound its answer. The 1001st most recently modified
// recording is left out.
constexpr std::int64_t synced_listed = 1000;
constexpr std::int64_t items_listed = 500;

// Synced files that can be published: videos and sounds.
constexpr const char* media_types = "(f.content_type LIKE 'video/%' OR f.content_type LIKE 'audio/%')";

// Two ids with different uses: id is what a Library item keeps as its file_id, object_id is the
// stored data that play() makes an address for.
struct SyncedFile {
    std::string id, owner, path, content_type, object_id;
};

// "clips/may/take.mp4" gives "take.mp4". A path without a slash comes back whole, and one that
// ends in a slash gives an empty name.
std::string name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The caller's own synced recording: in their own cloud, or in the organization's cloud when they
// stored it there. Anything else is "not found", whoever else can see it.
SyncedFile own_synced(Context& ctx, const OrgAccess& a, const std::string& id) {
    // Ownership is decided inside the query. The prefix tells the two clouds apart: "u:" plus the
    // user's id, or "o:" plus the organization's id. For the second the stored object must also
    // carry the caller's user_id, so a colleague's recording in the shared cloud doesn't match.
    // media_types is a constant and may be joined into the text; what the caller sends stays a
    // bound parameter.
    auto rows = ctx.service.database().query(
        std::string("SELECT f.id, f.owner, f.path, f.content_type, f.object_id FROM sync_files f "
                    "JOIN objects o ON o.id = f.object_id WHERE f.id = $1 AND f.deleted IS NULL "
                    "AND (f.owner = $2 OR (f.owner = $3 AND o.user_id = $4)) AND ") +
            media_types,
        {id, "u:" + a.member.user_id, "o:" + a.org.id, a.member.user_id});
    // An unknown id, a deleted file, someone else's file and a file that is neither video nor
    // sound all end here with the same answer, so the caller can't tell them apart.
    if (rows.empty())
        throw ApiError(404, "not_found", "That recording isn't synced any more.");
    const auto& r = rows.front();
    return {r.text("id"), r.text("owner"), r.text("path"), r.text("content_type"),
            r.text("object_id")};
}

void mine(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    auto& db = ctx.service.database();
    json synced = json::array();
    // The ownership and media conditions match those in own_synced(). Keep them alike, or the list
    // would show recordings that play() and publish_synced() then refuse. `published` looks only
    // at this organization's items, so a recording published in another Library shows null here.
    // Ordering by f.id as well keeps the order steady when two files were modified at the same
    // moment.
    for (const auto& r : db.query(
             std::string("SELECT f.id, f.path, f.content_type, (SELECT i.id FROM library_items i "
                         "WHERE i.org_id = $3 AND i.file_id = f.id LIMIT 1) AS published FROM "
                         "sync_files f JOIN objects o ON o.id = f.object_id WHERE f.deleted IS "
                         "NULL AND (f.owner = $1 OR (f.owner = $2 AND o.user_id = $4)) AND ") +
                 media_types + " ORDER BY f.modified_at DESC, f.id LIMIT $5",
             {"u:" + a.member.user_id, "o:" + a.org.id, a.org.id, a.member.user_id,
              synced_listed}))
        synced.push_back({{"fileId", r.text("id")},
                          {"path", r.text("path")},
                          {"name", name_of(r.text("path"))},
                          {"contentType", r.text("content_type")},
                          {"published", r.null("published") ? json(nullptr)
                                                            : json(r.text("published"))}});
    json links = json::array();
    // Links are picked by user alone, so ones kept in another organization's storage are listed
    // too. Only `published` is tied to this Library.
    for (const auto& r : db.query(
             "SELECT l.token, l.title, l.project_id, (SELECT i.id FROM library_items i WHERE "
             "i.org_id = $2 AND i.link_token = l.token LIMIT 1) AS published FROM links l WHERE "
             "l.user_id = $1 AND l.revoked_at IS NULL AND l.removed_at IS NULL ORDER BY "
             "l.created_at DESC, l.token",
             {a.member.user_id, a.org.id}))
        links.push_back({{"token", r.text("token")},
                         {"title", r.text("title")},
                         {"kind", r.null("project_id") ? "video" : "project"},
                         {"published", r.null("published") ? json(nullptr)
                                                           : json(r.text("published"))}});
    json items = json::array();
    // $2 is the caller's id, which entries() already binds from its second argument, so the list
    // of extra values stays empty.
    for (const auto& e : LibraryStore(db).entries(a.org.id, a.member.user_id, "i.user_id = $2",
                                                  {}, 0, items_listed))
        items.push_back(item_json(e));
    // The answer belongs to one person and changes with each sync, publish or revoke, so no cache
    // may keep it.
    ctx.response.set(http::field::cache_control, "no-store");
    ctx.json_answer(200, {{"synced", synced}, {"links", links}, {"items", items}});
}

void play(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    // The check comes before the address is made: an id that isn't the caller's own gives 404 and
    // no address.
    SyncedFile file = own_synced(ctx, a, ctx.param("fileId"));
    ctx.response.set(http::field::cache_control, "no-store");
    ctx.json_answer(200, {{"url", sync_download_address(ctx, file.object_id)}});
}

// A measurement the preview took: a number from 0 to `most`; none when absent or 0.
std::optional<std::int64_t> measured(const json& body, const char* name, double most,
                                     double scale) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    // The type is tested first because get<double>() throws on a value that isn't a number. The
    // limit applies before scaling, so the longest duration, 360000 seconds, becomes 360000000 ms
    // and fits easily.
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0 ||
        it->get<double>() > most)
        throw ApiError(400, "bad_request", std::string("The video's ") + name + " isn't right.");
    // A duration of 12.3456 with scale 1000 rounds to 12346. A width of 0.4 with scale 1 rounds to
    // 0 and so counts as not measured.
    auto value = static_cast<std::int64_t>(std::llround(it->get<double>() * scale));
    return value > 0 ? std::optional(value) : std::nullopt;
}

void publish_synced(Context& ctx) {
    OrgAccess a = publisher_access(ctx);
    auto& s = ctx.service;
    json body = ctx.body();
    SyncedFile file = own_synced(ctx, a, text_field(body, "fileId"));
    LibraryStore library(s.database());
    LibraryItem item;
    item.id = crypto::random_id();
    item.org_id = a.org.id;
    item.user_id = a.member.user_id;
    item.kind = "video";
    item.file_id = file.id;
    item.preparing = true;
    item.published_at = now_ms(s);
    fill_texts(item, body);
    if (item.title.empty())
        throw ApiError(400, "bad_request", "Give the video a title of up to 200 characters.");
    item.category_id = checked_category(ctx, a, body);
    item.width = measured(body, "width", 16384, 1);
    item.height = measured(body, "height", 16384, 1);
    item.duration_ms = measured(body, "duration", 100.0 * 3600, 1000);
    // Checked before the item is stored, so an unknown or forbidden collection refuses the whole
    // request and leaves no half-published item behind.
    auto collections = checked_collections(ctx, a, body);
    // Anything but true or false is ignored here, and the item keeps its default.
    if (auto on = body.find("commentsOn"); on != body.end() && on->is_boolean())
        item.comments_on = on->get<bool>();
    // The insert itself finds the duplicate. With a lookup beforehand, two requests at the same
    // moment could both see nothing and go on; this way one of them gets the conflict.
    try {
        library.add_item(item); // a recording is published once per Library (a unique index)
    } catch (const db::Conflict&) {
        throw ApiError(409, "published", "This recording is in the Library already.");
    }
    // Placing needs the stored item's id, so it follows add_item(). The last argument is false
    // because a new item is in no other collection it would have to leave.
    place_in_collections(ctx, a, item.id, collections, false);
    ctx.json_answer(200, fresh_item_json(s, a, item.id));
}

} // namespace

void add_library_mine_routes(Router& router) {
    const std::string base = "/v1/library/{id}";
    router.add("GET", base + "/mine", mine);
    router.add("GET", base + "/mine/{fileId}/play", play);
    router.add("POST", base + "/publish", publish_synced);
}

} // namespace cloud
