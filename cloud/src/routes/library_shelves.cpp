// How people arrange and follow the Library: collections (each its owner's ordered list of videos,
// changed by its owner or an admin), creators' pages and the creators each person follows. Every
// call is for members of the organization; viewers follow but make no collections.
#include "library_shelves_store.hpp"
#include "routes/common.hpp"
#include "routes/library_common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"

#include <algorithm>
#include <set>

namespace cloud {

namespace {

constexpr std::int64_t page_size = 24;
constexpr std::size_t longest_name = 100;
constexpr std::size_t longest_description = 5000;

// The cursor is an offset into the list. A missing, malformed or negative one counts as 0, so the
// caller gets the first page and not an error.
std::int64_t cursor(Context& ctx) {
    auto at = whole_number(ctx.query_value("cursor").value_or("0"));
    return at && *at >= 0 ? *at : 0;
}

// `size` must be the limit the entries were read with, because a full page is the sign that more
// may follow. With at 24 and size 24, 24 entries give the cursor "48" and 10 entries give null. A
// list that ends exactly on a page boundary therefore leads to one more page, which is empty and
// has a null cursor.
json page_json(const std::vector<LibraryEntry>& entries, std::int64_t at, std::int64_t size) {
    json list = json::array();
    for (const auto& e : entries)
        list.push_back(item_json(e));
    return {{"items", list},
            {"cursor", std::ssize(entries) == size ? json(std::to_string(at + size)) : json(nullptr)}};
}

// The count is taken from the struct as it was loaded, not counted here; code that changes a
// collection's videos has to bring it up to date first.
json collection_json(const LibraryCollection& c) {
    return {{"id", c.id},
            {"name", c.name},
            {"description", c.description},
            {"owner", {{"id", c.user_id}, {"name", c.owner_name}}},
            {"count", c.count}};
}

json collections_json(const std::vector<LibraryCollection>& list) {
    json out = json::array();
    for (const auto& c : list)
        out.push_back(collection_json(c));
    return out;
}

json creator_json(const LibraryCreator& c) {
    return {{"id", c.id},
            {"name", c.name},
            {"following", c.following},
            {"followers", c.followers},
            {"videos", c.videos}};
}

// The one rule for who may change a collection. path_collection(), checked_collections() and
// place_in_collections() all rely on it, so a change here reaches both the collection routes and
// publishing.
bool may_change(const OrgAccess& a, const LibraryCollection& c) {
    return c.user_id == a.member.user_id || a.member.role == "admin";
}

LibraryCollection path_collection(Context& ctx, const OrgAccess& a, bool change) {
    // Looked up within the organization, so another organization's collection is "not found" even
    // when its id is right. Whether it exists is settled before whether the caller may change it.
    auto c = LibraryShelvesStore(ctx.service.database()).collection(a.org.id, ctx.param("collectionId"));
    if (!c)
        throw ApiError(404, "not_found", "There's no such collection.");
    if (change && !may_change(a, *c))
        throw ApiError(403, "not_yours", "Only its owner or an admin can change this collection.");
    return *c;
}

std::string collection_name(const json& body) {
    // Trimmed before it is measured, so a name of spaces alone is refused and spaces around a name
    // don't count towards its 100 characters.
    std::string name = trim(text_field(body, "name"));
    if (name.empty() || text_length(name) > longest_name)
        throw ApiError(400, "bad_request", "Give the collection a name of up to 100 characters.");
    return name;
}

// The collection's own fields come from `c` as passed, while its videos are read from the
// database. Callers must hand over a struct that matches what they have just saved.
json full_collection(Service& s, const OrgAccess& a, const LibraryCollection& c) {
    json out = collection_json(c);
    json items = json::array();
    for (const auto& e : LibraryStore(s.database()).collection_entries(a.org.id, a.member.user_id, c.id))
        items.push_back(item_json(e));
    out["items"] = items;
    return out;
}

void get_collection(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    ctx.json_answer(200, full_collection(ctx.service, a, path_collection(ctx, a, false)));
}

void add_collection(Context& ctx) {
    // Collections are made while publishing, so whoever may publish may make one.
    OrgAccess a = publisher_access(ctx);
    std::string name = collection_name(ctx.body());
    auto c = LibraryShelvesStore(ctx.service.database())
                 .add_collection(a.org.id, a.member.user_id, name, now_ms(ctx.service));
    ctx.json_answer(200, full_collection(ctx.service, a, c));
}

void change_collection(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    LibraryCollection c = path_collection(ctx, a, true);
    json body = ctx.body();
    // Fields left out of the body keep the value loaded above, because the whole struct is saved.
    // A body with only a description leaves the name alone.
    if (body.contains("name"))
        c.name = collection_name(body);
    // An empty description is accepted, unlike an empty name: it clears the text.
    if (body.contains("description")) {
        std::string description = trim(text_field(body, "description"));
        if (text_length(description) > longest_description)
            throw ApiError(400, "bad_request", "A description can have at most 5000 characters.");
        c.description = description;
    }
    // Saved once, after both fields have passed, so a description that is too long also leaves the
    // name unchanged.
    LibraryShelvesStore(ctx.service.database()).save_collection(c);
    ctx.json_answer(200, full_collection(ctx.service, a, c));
}

void delete_collection(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    LibraryCollection c = path_collection(ctx, a, true);
    // Only the id is handed on here; path_collection() has already tied it to this organization
    // and to someone who may change it.
    LibraryShelvesStore(ctx.service.database()).delete_collection(c.id);
    ctx.no_content();
}

void order_collection(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    LibraryCollection c = path_collection(ctx, a, true);
    json body = ctx.body();
    auto it = body.find("itemIds");
    // An empty array is valid and gives a collection without videos.
    if (it == body.end() || !it->is_array())
        throw ApiError(400, "bad_request", "Give the collection's videos in their new order.");
    std::vector<std::string> ids;
    std::set<std::string> seen;
    LibraryStore library(ctx.service.database());
    for (const auto& id : *it) {
        // insert() reports false for an id it has seen, so ["a", "b", "a"] is refused at its third
        // entry. The string test has to come first, since get<std::string>() throws on any other
        // type.
        if (!id.is_string() || !seen.insert(id.get<std::string>()).second)
            throw ApiError(400, "bad_request", "Each video goes in the collection once.");
        // The lookup is bound to this organization, which keeps another Library's items out of the
        // collection.
        if (!library.item(a.org.id, id.get<std::string>()))
            throw ApiError(404, "not_found", "This video isn't in the Library.");
        ids.push_back(id.get<std::string>());
    }
    // Written only after the loop has accepted the whole list; a bad id anywhere in it leaves the
    // old order in place.
    LibraryShelvesStore(ctx.service.database()).set_items(c.id, ids);
    // `c` was loaded before the change, so its count is set by hand for the answer.
    c.count = std::ssize(ids);
    ctx.json_answer(200, full_collection(ctx.service, a, c));
}

LibraryCreator path_creator(Context& ctx, const OrgAccess& a) {
    auto c = LibraryShelvesStore(ctx.service.database())
                 .creator(a.org.id, a.member.user_id, ctx.param("creatorId"));
    if (!c)
        throw ApiError(404, "not_found", "There's no such creator in this Library.");
    return *c;
}

void get_creator(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    LibraryCreator c = path_creator(ctx, a);
    std::int64_t at = cursor(ctx);
    // entries() numbers its own arguments first, with the organization as $1 and the viewer as $2,
    // so the first extra value is $5. If its own parameters change, this number has to change with
    // them.
    auto items = LibraryStore(ctx.service.database())
                     .entries(a.org.id, a.member.user_id, "i.user_id = $5", {c.id}, at, page_size);
    json out = page_json(items, at, page_size);
    out["creator"] = creator_json(c);
    // Sent with each page of videos, not only the first.
    out["collections"] =
        collections_json(LibraryShelvesStore(ctx.service.database()).collections_of(a.org.id, c.id));
    ctx.json_answer(200, out);
}

// Serves both PUT and DELETE, told apart by `on`. Only following yourself is refused; the unfollow
// side has no such check. The creator is read again after the write, so `following` and
// `followers` in the answer include this change.
void follow(Context& ctx, bool on) {
    OrgAccess a = org_access(ctx, false);
    LibraryCreator c = path_creator(ctx, a);
    if (on && c.id == a.member.user_id)
        throw ApiError(400, "bad_request", "You can't follow yourself.");
    LibraryShelvesStore shelves(ctx.service.database());
    shelves.follow(a.org.id, a.member.user_id, c.id, on, now_ms(ctx.service));
    ctx.json_answer(200, creator_json(*shelves.creator(a.org.id, a.member.user_id, c.id)));
}

// The creators the caller follows, and the newest videos from them (the home page's row).
void following(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    std::int64_t at = cursor(ctx);
    // The condition reuses $1 and $2, which entries() binds to the organization and the caller, so
    // it needs no extra values.
    auto items = LibraryStore(ctx.service.database())
                     .entries(a.org.id, a.member.user_id,
                              "i.user_id IN (SELECT creator_id FROM library_follows WHERE "
                              "org_id = $1 AND user_id = $2)",
                              {}, at, page_size);
    json out = page_json(items, at, page_size);
    json creators = json::array();
    // The creators aren't paged: the cursor moves through the videos, and the list of creators
    // comes complete with each page.
    for (const auto& c : LibraryShelvesStore(ctx.service.database()).followed(a.org.id, a.member.user_id))
        creators.push_back(creator_json(c));
    out["creators"] = creators;
    ctx.json_answer(200, out);
}

} // namespace

// Reads and checks but writes nothing, so callers can run it before they store an item. It returns
// ids the caller may change, in the order given, ready for place_in_collections(). A missing or
// null list means no collections.
std::vector<std::string> checked_collections(Context& ctx, const OrgAccess& a, const json& body) {
    std::vector<std::string> ids;
    auto it = body.find("collectionIds");
    if (it == body.end() || it->is_null())
        return ids;
    if (!it->is_array())
        throw ApiError(400, "bad_request", "Collections are given by their ids.");
    LibraryShelvesStore shelves(ctx.service.database());
    for (const auto& id : *it) {
        // An entry that isn't text is treated like an unknown id and gives the same 404.
        auto c = id.is_string() ? shelves.collection(a.org.id, id.get<std::string>()) : std::nullopt;
        if (!c)
            throw ApiError(404, "not_found", "There's no such collection.");
        if (!may_change(a, *c))
            throw ApiError(403, "not_yours", "Only its owner or an admin can change this collection.");
        // A repeated id is dropped quietly, so ["x", "y", "x"] gives x and y. order_collection()
        // refuses repeats instead, because there each place in the list matters.
        if (std::find(ids.begin(), ids.end(), c->id) == ids.end())
            ids.push_back(c->id);
    }
    return ids;
}

// The ids must have come through checked_collections(), since adding checks no permission here.
// Say the item is in A and B, which the caller may change, and in C, which they may not. With ids
// B and D and only_these set, it is added to B and D, taken out of A, and stays in C. Without
// only_these nothing is removed.
void place_in_collections(Context& ctx, const OrgAccess& a, const std::string& item_id,
                          const std::vector<std::string>& ids, bool only_these) {
    LibraryShelvesStore shelves(ctx.service.database());
    for (const auto& id : ids)
        shelves.add_item(id, item_id);
    if (!only_these)
        return;
    // Collections the caller may not change keep the item whatever the list says.
    for (const auto& c : shelves.holding(item_id))
        if (may_change(a, c) && std::find(ids.begin(), ids.end(), c.id) == ids.end())
            shelves.remove_item(c.id, item_id);
}

// Covers the collections that hold the item whoever owns them, not just those the caller may
// change.
json item_collections_json(Service& s, const std::string& item_id) {
    return collections_json(LibraryShelvesStore(s.database()).holding(item_id));
}

void add_library_shelves_routes(Router& router) {
    const std::string base = "/v1/library/{id}";
    router.add("POST", base + "/collections", add_collection);
    router.add("GET", base + "/collections/{collectionId}", get_collection);
    router.add("PUT", base + "/collections/{collectionId}", change_collection);
    router.add("DELETE", base + "/collections/{collectionId}", delete_collection);
    router.add("PUT", base + "/collections/{collectionId}/items", order_collection);
    router.add("GET", base + "/creators/{creatorId}", get_creator);
    // The router calls a handler with the context alone, so these two lambdas supply the flag.
    router.add("PUT", base + "/creators/{creatorId}/follow", [](Context& c) { follow(c, true); });
    router.add("DELETE", base + "/creators/{creatorId}/follow", [](Context& c) { follow(c, false); });
    router.add("GET", base + "/following", following);
}

} // namespace cloud
