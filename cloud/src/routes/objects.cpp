// Stored objects of the signed-in user: the list, moving between the user's own storage and an
// organization's, a signed download address, and deletion.
#include "crypto.hpp"
#include "links_store.hpp"
#include "objects_store.hpp"
#include "routes/common.hpp"
#include "routes/linked_objects.hpp"
#include "routes/orgs_common.hpp"
#include "routes/routes.hpp"

#include <charconv>
#include <set>

namespace cloud {

namespace {

// Lets a signed-in user list, move, download and delete the objects they own. The handlers that
// act on one object start from own_object, which turns a foreign id into a plain 404. Downloading
// takes two requests: download_address checks the owner and signs an address, and download_bytes
// later serves the file on the strength of that signature, without asking who is calling. Moving
// treats the files of one shared item as a unit, while deletion takes a single object and refuses
// one that a share link uses.
constexpr std::int64_t page_limit = 100;
// In seconds, so a signed address made now works for the next 86,400 seconds.
constexpr std::int64_t download_lifetime = 24 * 3600;
constexpr std::string_view shared_prefix = "shared/";

// Goes from the user's links to the set of object ids behind them. Callers build it once per
// request and then test ids against it, which spares the list a lookup for each row.
std::set<std::string> linked_objects(Service& s, const std::string& user_id) {
    return linked_object_ids(s, LinksStore(s.database()).of_user(user_id));
}

// A shared item's files travel together, so its link finds them where its manifest is.
std::string group_of(const std::string& key) {
    // A key outside the shared prefix is its own group, so such a file moves alone.
    if (!key.starts_with(shared_prefix))
        return key;
    // The search starts after the prefix, so the slash found ends the item's own part:
    // "shared/ab12/part1" gives "shared/ab12/". The slash is kept so that "shared/ab1/" and
    // "shared/ab12/" stay different groups. With no second slash the whole key is the group.
    std::size_t slash = key.find('/', shared_prefix.size());
    return slash == std::string::npos ? key : key.substr(0, slash + 1);
}

// Keeps what follows the last slash, so "shared/ab12/part1" shows as "part1"; a key without a
// slash is already a name.
std::string name_of(const std::string& key) {
    std::size_t slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

// A missing or empty parameter gives the fallback; anything else must be a whole number of zero or
// more.
std::int64_t number_query(Context& ctx, const char* name, std::int64_t fallback) {
    auto text = ctx.query_value(name);
    std::int64_t value = fallback;
    if (text && !text->empty()) {
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        // The end check refuses trailing text such as "12x", which from_chars alone would accept
        // as 12. The error check also catches numbers too large for 64 bits.
        if (error != std::errc() || end != text->data() + text->size() || value < 0)
            throw ApiError(400, "bad_request", std::string(name) + " is a whole number.");
    }
    return value;
}

void list_objects(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    // Sizes out of range are pulled in, not refused: limit=0 becomes 1 and limit=500 becomes 100.
    // Text that isn't a number still fails in number_query.
    std::int64_t limit = std::min(page_limit, std::max<std::int64_t>(1, number_query(ctx, "limit", 50)));
    std::int64_t offset = number_query(ctx, "offset", 0);
    // Synced files are listed by the library; the ones kept by an organization a person left
    // (when it keeps what members share) are the organization's now.
    auto rows = s.database().query(
        "SELECT b.id, b.org_id, b.object_key, b.size, b.content_type, b.copy_of, o.name AS org_name, "
        "m.user_id AS member, d.deletes_at FROM objects b LEFT JOIN orgs o ON o.id = b.org_id "
        "LEFT JOIN org_members m ON m.org_id = b.org_id AND m.user_id = b.user_id "
        "LEFT JOIN org_departures d ON d.org_id = b.org_id AND d.user_id = b.user_id "
        "WHERE b.user_id = $1 AND NOT EXISTS (SELECT 1 FROM sync_files f WHERE f.object_id = b.id) "
        "AND (b.org_id = '' OR m.user_id IS NOT NULL OR d.deletes_at IS NOT NULL) "
        "ORDER BY b.created_at DESC, b.id LIMIT $2 OFFSET $3",
        {user.id, limit, offset});
    auto linked = linked_objects(s, user.id);
    json files = json::array();
    for (const auto& r : rows) {
        // An organization's object without a membership row is one the user left behind. The query
        // lets such a row through only when its departure has a deletes_at, so the date read below
        // is there whenever this is true.
        bool left = !r.text("org_id").empty() && r.null("member");
        files.push_back(
            {{"id", r.text("id")},
             {"name", name_of(r.text("object_key"))},
             {"size", r.integer("size")},
             {"contentType", r.text("content_type")},
             {"orgId", r.text("org_id").empty() ? json(nullptr) : json(r.text("org_id"))},
             {"leftOrg", left ? json({{"name", r.text("org_name")}, {"deletesAt", r.integer("deletes_at")}})
                              : json(nullptr)},
             {"linked", linked.contains(r.text("id"))},
             {"copyOf", r.text("copy_of").empty() ? json(nullptr) : json(r.text("copy_of"))},
             {"notCounted", false}});
    }
    ctx.json_answer(200, {{"files", files}});
}

// The ownership gate for moving, signing and deleting: the id comes from the path, and the object
// is returned by value for the caller to work on.
StoredObject own_object(Context& ctx, const User& user) {
    auto object = ObjectsStore(ctx.service.database(), ctx.service.objects()).find_object(ctx.param("id"));
    // Someone else's object answers as if it didn't exist, so ids can't be probed.
    if (!object || object->user_id != user.id)
        throw ApiError(404, "not_found", "That file isn't in your storage.");
    return *object;
}

void move_object(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    StoredObject object = own_object(ctx, user);
    // A missing orgId, null or a value that isn't a string becomes the empty id, which stands for
    // the user's own storage.
    json target = ctx.body().value("orgId", json(nullptr));
    std::string org_id = target.is_string() ? target.get<std::string>() : "";
    // Already there, so it succeeds at once, before any room check could refuse a move that
    // changes nothing.
    if (org_id == object.org_id) {
        ctx.json_answer(200, {{"status", true}});
        return;
    }
    ObjectsStore objects(s.database(), s.objects());
    std::vector<StoredObject> group;
    std::int64_t bytes = 0;
    // Gathers the user's files that share both the current place and the group, adding up their
    // sizes, so the room check below covers the whole group and not just the file named in the
    // path.
    for (const auto& o : objects.objects_of(user.id))
        if (o.org_id == object.org_id && group_of(o.key) == group_of(object.key)) {
            group.push_back(o);
            bytes += o.size;
        }
    if (!org_id.empty()) {
        OrgsStore orgs(s.database());
        auto org = orgs.find(org_id);
        // Membership is looked up only when the organization exists; both failures give the same
        // answer.
        auto member = org ? orgs.member(org_id, user.id) : std::nullopt;
        if (!org || !member)
            throw ApiError(404, "org_not_found", "That organization isn't one of yours.");
        check_org_room(s, *org, *member, bytes);
    } else {
        std::int64_t quota = s.config().limits.storage_bytes;
        // Compares with what is left: with a quota of 100 and 90 used, a group of 10 still fits
        // and one of 11 doesn't. If more than the quota is already used, the right side is
        // negative and the move is refused.
        if (bytes > quota - objects.used_bytes(user.id))
            throw ApiError(403, "storage_full",
                           "There isn't enough room left in your storage for this file.");
    }
    try {
        // One transaction for the group, so a name clash on any file leaves the others, and their
        // links, where they were.
        s.database().transaction([&](db::Connection& c) {
            for (const auto& o : group) {
                c.query("UPDATE objects SET org_id = $2 WHERE id = $1", {o.id, org_id});
                // A link whose manifest moves must follow it. Links mark personal storage with
                // NULL where objects use an empty org_id, hence the conversion.
                c.query("UPDATE links SET org_id = $2 WHERE manifest_object_id = $1",
                        {o.id, org_id.empty() ? db::Value(nullptr) : db::Value(org_id)});
            }
        });
    } catch (const db::Conflict&) {
        throw ApiError(409, "exists", "A file with that name is already there.");
    }
    ctx.json_answer(200, {{"status", true}});
}

// The signed values, built in one place because signing and checking must use the same fields in
// the same order. Since the id and expiry are among them, changing either in the address spoils
// the signature.
std::vector<std::string> download_fields(const std::string& id, std::int64_t expires) {
    return {"object-download", id, std::to_string(expires)};
}

void download_address(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    StoredObject object = own_object(ctx, user);
    std::int64_t expires = s.now() + download_lifetime;
    // The answer contains a working signed address, so it must not be kept in a cache.
    ctx.response.set(http::field::cache_control, "no-store");
    ctx.json_answer(200, {{"url", s.origin(ctx) + "/v1/storage/objects/" + object.id +
                                      "?expires=" + std::to_string(expires) + "&signature=" +
                                      storage_signature(s, download_fields(object.id, expires))}});
}

void download_bytes(Context& ctx) {
    auto& s = ctx.service;
    std::string id = ctx.param("id");
    // A missing expiry counts as 0 and must still pass the signature check.
    std::int64_t expires = number_query(ctx, "expires", 0);
    // Checked before the expiry is judged, because until then the time is just what the caller
    // typed.
    if (!crypto::equal(ctx.query_value("signature").value_or(""),
                       storage_signature(s, download_fields(id, expires))))
        throw ApiError(403, "bad_signature", "That download address isn't valid.");
    // The address still works in the very second it expires.
    if (expires < s.now())
        throw ApiError(403, "address_expired", "That download address has expired.");
    auto object = ObjectsStore(s.database(), s.objects()).find_object(id);
    auto path = s.objects().path_of(id);
    // Needs both the database record, for the name, and the stored file, for the bytes.
    if (!object || !path)
        throw ApiError(404, "not_found", "That file is no longer in the cloud.");
    ctx.send_file(*path, "application/octet-stream");
    // A name made of safe characters only, so no header can be forged through it.
    std::string name;
    // Works byte by byte, so a space, quote or line break becomes an underscore: "my file.pdf" is
    // offered as "my_file.pdf".
    for (char c : name_of(object->key))
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    ctx.response.set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
}

void delete_object(Context& ctx) {
    ctx.owner_only();
    User user = ctx.user();
    StoredObject object = own_object(ctx, user);
    // Deleting a file in use would break its link, so the user has to turn the link off first.
    if (linked_objects(ctx.service, user.id).contains(object.id))
        throw ApiError(409, "linked", "A share link uses this file. Turn the link off first.");
    ObjectsStore(ctx.service.database(), ctx.service.objects()).delete_object(object.id);
    ctx.no_content();
}

} // namespace

void add_objects_routes(Router& router) {
    router.add("GET", "/v1/objects", list_objects);
    router.add("POST", "/v1/objects/{id}/move", move_object);
    router.add("GET", "/v1/objects/{id}/download", download_address);
    // This path must match the address download_address builds; change the two together.
    router.add("GET", "/v1/storage/objects/{id}", download_bytes);
    router.add("DELETE", "/v1/objects/{id}", delete_object);
}

} // namespace cloud
