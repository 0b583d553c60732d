// An organization's Video Library: its settings, categories and the items its people publish
// from their share links, with likes, bookmarks, views and search. Every call is for members of
// the organization only; viewers watch, and publishing follows the Library's setting.
#include "crypto.hpp"
#include "library_store.hpp"
#include "links_store.hpp"
#include "moderation_store.hpp"
#include "routes/common.hpp"
#include "routes/library_common.hpp"
#include "routes/links_common.hpp"
#include "routes/orgs_common.hpp"
#include "routes/routes.hpp"

namespace cloud {

// The column holds a number, and any value but 0 means on. An organization without a row counts as
// on.
bool comments_allowed(Service& s, const std::string& org_id) {
    auto rows = s.database().query("SELECT library_comments FROM orgs WHERE id = $1", {org_id});
    return rows.empty() || rows.front().integer("library_comments") != 0;
}

// Searches within the caller's organization, so an id from another one gets the same 404 as an id
// that doesn't exist.
LibraryItem path_item(Context& ctx, const OrgAccess& a) {
    auto item = LibraryStore(ctx.service.database()).item(a.org.id, ctx.param("itemId"));
    if (!item)
        throw ApiError(404, "not_found", "This video isn't in the Library.");
    return *item;
}

namespace {

// Serves both as the number of entries asked for and as the full-page test in page_json. The two
// must agree, or paging stops early or never ends.
constexpr std::int64_t page_size = 24;
// This and the next limit are in characters, as text_length counts them. The error messages spell
// the numbers out, so change them together.
constexpr std::size_t longest_title = 200;
constexpr std::size_t longest_description = 5000;

// Gives "members" or "admins", the two values put_settings accepts, and "members" when the
// organization has no row.
std::string publishers(Service& s, const std::string& org_id) {
    auto rows = s.database().query("SELECT library_publishers FROM orgs WHERE id = $1", {org_id});
    return rows.empty() ? "members" : rows.front().text("library_publishers");
}

} // namespace

// The refusals come first, so sharing_off stops admins as well. After that an admin may publish
// whatever the setting, and a member only when it is "members".
bool can_publish(Service& s, const OrgAccess& a) {
    if (a.member.role == "viewer" || a.org.sharing_off)
        return false;
    return a.member.role == "admin" || publishers(s, a.org.id) == "members";
}

// Sharing is checked on two levels: can_publish looks at the organization's switch, and
// refuse_when_sharing_off is then asked about the person.
OrgAccess publisher_access(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    if (!can_publish(ctx.service, a))
        throw ApiError(403, "cant_publish", "You can't publish in " + a.org.name + "'s Library.");
    refuse_when_sharing_off(ctx.service, a.member.user_id);
    return a;
}

namespace {

// The cursor is the number of entries to skip. A missing, unreadable or negative one starts from 0
// instead of being refused.
std::int64_t cursor(Context& ctx) {
    auto at = whole_number(ctx.query_value("cursor").value_or("0"));
    return at && *at >= 0 ? *at : 0;
}

json category_json(const LibraryCategory& c) {
    return {{"id", c.id},
            {"name", c.name},
            {"parentId", c.parent_id ? json(*c.parent_id) : json(nullptr)},
            {"position", c.position}};
}

} // namespace

json item_json(const LibraryEntry& e) {
    const LibraryItem& i = e.item;
    auto optional = [](const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); };
    // Stays null unless both the id and the name are there, so pages never get a category they
    // can't label.
    json category = nullptr;
    if (i.category_id && e.category_name)
        category = {{"id", *i.category_id}, {"name", *e.category_name}};
    // Values that aren't known are sent as null rather than left out. The duration is stored in
    // milliseconds and sent in seconds, divided as a double to keep the fraction: 90500 becomes
    // 90.5.
    json out = {{"id", i.id},
            {"title", i.title},
            {"description", i.description},
            {"category", category},
            {"creator", {{"id", i.user_id}, {"name", e.creator_name}}},
            {"commentsOn", e.comments_open},
            {"liked", e.liked},
            {"likes", e.likes},
            {"bookmarked", e.bookmarked},
            {"preparing", i.preparing},
            {"token", i.link_token ? json(*i.link_token) : json(nullptr)},
            {"kind", i.kind},
            {"views", i.views},
            {"publishedAt", i.published_at},
            {"duration", i.duration_ms ? json(static_cast<double>(*i.duration_ms) / 1000) : json(nullptr)},
            {"width", optional(i.width)},
            {"height", optional(i.height)}};
    // Only a synced recording whose web copy failed has this, for its creator's Your videos.
    if (i.prepare_failure)
        out["failure"] = *i.prepare_failure;
    return out;
}

// The item as its viewer sees it now, after a change.
json fresh_item_json(Service& s, const OrgAccess& a, const std::string& id) {
    // Read for this member, because the liked and bookmarked flags differ from person to person.
    auto e = LibraryStore(s.database()).entry(a.org.id, a.member.user_id, id);
    if (!e)
        throw ApiError(404, "not_found", "This video isn't in the Library.");
    return item_json(*e);
}

namespace {

// A full page is taken to mean there may be more: 24 entries at 48 give the cursor "72", while 10
// entries give null. When the total is an exact multiple of 24, the last cursor leads to an empty
// page, which ends the paging.
json page_json(const std::vector<LibraryEntry>& entries, std::int64_t at) {
    json list = json::array();
    for (const auto& e : entries)
        list.push_back(item_json(e));
    return {{"items", list},
            {"cursor", std::ssize(entries) == page_size ? json(std::to_string(at + page_size))
                                                        : json(nullptr)}};
}

void list_libraries(Context& ctx) {
    User user = ctx.user();
    json orgs = json::array();
    for (const auto& [org, member] : OrgsStore(ctx.service.database()).orgs_of(user.id)) {
        // This path names no organization, so org_access can't be used. The access is put together
        // by hand from the user's own membership so that can_publish can judge it.
        OrgAccess a{org, member, false};
        orgs.push_back({{"id", org.id},
                        {"name", org.name},
                        {"role", member.role},
                        {"canPublish", can_publish(ctx.service, a)}});
    }
    ctx.json_answer(200, {{"orgs", orgs}});
}

// Reads both settings from the database, so put_settings answers with what is now stored and not
// with what was sent.
json settings_json(Service& s, const std::string& org_id) {
    return {{"publishers", publishers(s, org_id)}, {"comments", comments_allowed(s, org_id)}};
}

void get_settings(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    ctx.json_answer(200, settings_json(ctx.service, a.org.id));
}

// Either setting may be sent alone, and one that is absent keeps its value.
void put_settings(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    json body = ctx.body();
    auto& db = ctx.service.database();
    if (body.contains("publishers")) {
        std::string who = text_field(body, "publishers");
        if (who != "members" && who != "admins")
            throw ApiError(400, "bad_request", "Publishers are members or admins.");
        db.query("UPDATE orgs SET library_publishers = $2 WHERE id = $1", {a.org.id, who});
    }
    if (auto it = body.find("comments"); it != body.end()) {
        if (!it->is_boolean())
            throw ApiError(400, "bad_request", "Comments are on (true) or off (false).");
        // Written as 1 or 0, the form comments_allowed reads.
        db.query("UPDATE orgs SET library_comments = $2 WHERE id = $1",
                 {a.org.id, std::int64_t{it->get<bool>()}});
    }
    ctx.json_answer(200, settings_json(ctx.service, a.org.id));
}

void get_categories(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    json list = json::array();
    for (const auto& c : LibraryStore(ctx.service.database()).categories(a.org.id))
        list.push_back(category_json(c));
    ctx.json_answer(200, {{"categories", list}});
}

std::string category_name(const json& body) {
    // Trimmed before the tests, so a name of blanks alone counts as empty, and the trimmed form is
    // what gets saved.
    std::string name = trim(text_field(body, "name"));
    if (name.empty() || text_length(name) > 100)
        throw ApiError(400, "bad_request", "Give the category a name of up to 100 characters.");
    return name;
}

void add_category(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    json body = ctx.body();
    std::string name = category_name(body);
    LibraryStore library(ctx.service.database());
    std::optional<std::string> parent;
    // An empty parentId makes a top-level category. A given one is looked up in this organization,
    // so a category can't be hung under another organization's.
    if (auto p = text_field(body, "parentId"); !p.empty()) {
        auto found = library.category(a.org.id, p);
        if (!found)
            throw ApiError(404, "not_found", "There's no such category.");
        // Categories nest one level: a category goes inside a top-level one only.
        if (found->parent_id)
            throw ApiError(400, "too_deep", "A category can go inside a top-level one only.");
        parent = p;
    }
    ctx.json_answer(200, category_json(library.add_category(a.org.id, name, parent)));
}

LibraryCategory path_category(Context& ctx, const OrgAccess& a) {
    auto c = LibraryStore(ctx.service.database()).category(a.org.id, ctx.param("categoryId"));
    if (!c)
        throw ApiError(404, "not_found", "There's no such category.");
    return *c;
}

// Loads the category, changes the fields that were sent and saves it whole. The parent isn't read
// from the body, so a category can't be moved this way and the one-level rule holds.
void change_category(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    LibraryCategory c = path_category(ctx, a);
    json body = ctx.body();
    if (body.contains("name"))
        c.name = category_name(body);
    if (body.contains("position")) {
        // Any whole number will do: there is no range, and other categories aren't shifted to make
        // room.
        auto position = integer_field(body, "position");
        if (!position)
            throw ApiError(400, "bad_request", "A position is a whole number.");
        c.position = *position;
    }
    LibraryStore(ctx.service.database()).save_category(c);
    ctx.json_answer(200, category_json(c));
}

void delete_category(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    // Answers 404 for an id that isn't in this organization, before anything is deleted.
    LibraryCategory c = path_category(ctx, a);
    LibraryStore(ctx.service.database()).delete_category(a.org.id, c.id);
    ctx.no_content();
}

void category_items(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    LibraryCategory c = path_category(ctx, a);
    std::int64_t at = cursor(ctx);
    // Takes in the items of the category and of those directly inside it, which is the whole tree
    // since categories nest one level. The filter's own value is $5 because entries() already has
    // four of its own: organization, member, offset and page size.
    auto items = LibraryStore(ctx.service.database())
                     .entries(a.org.id, a.member.user_id,
                              "i.category_id IN (SELECT id FROM library_categories WHERE id = $5 "
                              "OR parent_id = $5)",
                              {c.id}, at, page_size);
    ctx.json_answer(200, page_json(items, at));
}

void feed(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    std::int64_t at = cursor(ctx);
    // The empty filter leaves the whole Library of the organization, page by page.
    auto items = LibraryStore(ctx.service.database())
                     .entries(a.org.id, a.member.user_id, "", {}, at, page_size);
    ctx.json_answer(200, page_json(items, at));
}

void search(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    std::string q = trim(ctx.query_value("q").value_or(""));
    std::int64_t at = cursor(ctx);
    std::vector<LibraryEntry> items;
    // A blank query, or one over 500 bytes, isn't an error: it skips the search and answers an
    // empty page with a null cursor.
    if (!q.empty() && q.size() <= 500)
        items = LibraryStore(ctx.service.database())
                    .found(a.org.id, a.member.user_id, q, at, page_size);
    ctx.json_answer(200, page_json(items, at));
}

} // namespace

// A missing key, null and an empty string all mean no category. change_item calls this only when
// the key is present, so there null or an empty string takes the video out of its category.
std::optional<std::string> checked_category(Context& ctx, const OrgAccess& a, const json& body) {
    auto it = body.find("categoryId");
    if (it == body.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty()))
        return std::nullopt;
    // The type is tested first because get<std::string>() throws on anything but a string. A
    // number, say, is answered with the same 404 as an unknown id.
    if (!it->is_string() || !LibraryStore(ctx.service.database()).category(a.org.id, it->get<std::string>()))
        throw ApiError(404, "not_found", "There's no such category.");
    return it->get<std::string>();
}

// Touches only the fields the body has. A title can't be emptied, but a description can. It
// changes just the item in memory, so when it throws, callers must not have saved yet.
void fill_texts(LibraryItem& item, const json& body) {
    if (body.contains("title")) {
        std::string title = trim(text_field(body, "title"));
        if (title.empty() || text_length(title) > longest_title)
            throw ApiError(400, "bad_request", "Give the video a title of up to 200 characters.");
        item.title = title;
    }
    if (body.contains("description")) {
        std::string description = trim(text_field(body, "description"));
        if (text_length(description) > longest_description)
            throw ApiError(400, "bad_request", "A description can have at most 5000 characters.");
        item.description = description;
    }
}

namespace {

// Every check on the body runs before add_item, so a bad title, category or collection leaves
// nothing half published.
void publish_link(Context& ctx) {
    OrgAccess a = publisher_access(ctx);
    auto& s = ctx.service;
    json body = ctx.body();
    auto link = LinksStore(s.database()).find(text_field(body, "linkToken"));
    ModerationStore moderation(s.database());
    // !link has to come first, as the other tests read through it. Someone else's link, a revoked
    // one and one taken down all get the same answer, which doesn't tell them apart.
    if (!link || link->user_id != a.member.user_id || link->revoked_at ||
        moderation.taken_down(link->token))
        throw ApiError(404, "not_found", "This link isn't available. It may have been turned off.");
    LibraryItem item;
    item.id = crypto::random_id();
    item.org_id = a.org.id;
    item.user_id = a.member.user_id;
    item.kind = link->project_id ? "project" : "video";
    // The link's title is only the starting value, and fill_texts replaces it when the body has
    // one. A link without a title, published without one in the body, is caught by the empty test
    // below.
    item.title = link->title.value_or("");
    item.link_token = link->token;
    item.published_at = now_ms(s);
    fill_texts(item, body);
    if (item.title.empty())
        throw ApiError(400, "bad_request", "Give the video a title of up to 200 characters.");
    item.category_id = checked_category(ctx, a, body);
    auto collections = checked_collections(ctx, a, body);
    if (auto on = body.find("commentsOn"); on != body.end() && on->is_boolean())
        item.comments_on = on->get<bool>();
    LibraryStore(s.database()).add_item(item);
    // Needs the item saved first. A new item is in no other collection, so there is nothing to
    // take it out of and only_these is false.
    place_in_collections(ctx, a, item.id, collections, false);
    ctx.json_answer(200, fresh_item_json(s, a, item.id));
}

void get_item(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    // Must come before the collections are read: item_collections_json gets no organization, so
    // this lookup is what keeps out another organization's item.
    json item = fresh_item_json(ctx.service, a, ctx.param("itemId"));
    ctx.json_answer(200, {{"item", item}, {"collections", item_collections_json(ctx.service, item["id"].get<std::string>())}});
}

// The creator may change everything here. An admin who isn't the creator may send a title or
// description, but they are passed over without an error.
void change_item(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    LibraryItem item = path_item(ctx, a);
    bool creator = item.user_id == a.member.user_id;
    bool admin = a.member.role == "admin";
    if (!creator && !admin)
        throw ApiError(403, "not_yours", "Only its creator or an admin can change this video.");
    json body = ctx.body();
    // An admin arranges others' videos (category, comments); their words stay the creator's.
    if (creator)
        fill_texts(item, body);
    if (body.contains("categoryId"))
        item.category_id = checked_category(ctx, a, body);
    // Kept optional to tell two cases apart: without "collectionIds" the collections stay as they
    // are, while an empty list takes the item out of those the caller may change.
    std::optional<std::vector<std::string>> collections;
    if (body.contains("collectionIds"))
        collections = checked_collections(ctx, a, body);
    if (auto on = body.find("commentsOn"); on != body.end() && on->is_boolean())
        item.comments_on = on->get<bool>();
    // Saved only once the category and collections have passed their checks, so a refused request
    // changes nothing.
    LibraryStore(ctx.service.database()).save_item(item);
    if (collections)
        place_in_collections(ctx, a, item.id, *collections, true);
    ctx.json_answer(200, fresh_item_json(ctx.service, a, item.id));
}

void remove_item(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    LibraryItem item = path_item(ctx, a);
    // The same rule as for changing: the creator or an admin. Being allowed to publish isn't
    // asked, so a creator can still remove a video after losing that right.
    if (item.user_id != a.member.user_id && a.member.role != "admin")
        throw ApiError(403, "not_yours", "Only its creator or an admin can remove this video.");
    LibraryStore(ctx.service.database()).delete_item(item.id);
    ctx.no_content();
}

void viewed(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    // count_view gets only the item's id, so path_item has to confirm first that it belongs to
    // this organization. Each call is passed on as a view, with no test here for repeats.
    LibraryStore(ctx.service.database()).count_view(path_item(ctx, a).id);
    ctx.no_content();
}

// Serves likes and bookmarks, setting and clearing. The table name comes from the fixed words in
// the routes below and must never be taken from a request.
void mark(Context& ctx, const std::string& table, bool on) {
    OrgAccess a = org_access(ctx, false);
    LibraryItem item = path_item(ctx, a);
    LibraryStore library(ctx.service.database());
    library.mark(table, item.id, a.member.user_id, on, ctx.service.now());
    ctx.json_answer(200, fresh_item_json(ctx.service, a, item.id));
}

void bookmarks(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    std::int64_t at = cursor(ctx);
    // $2 is the member's id that entries() already has, so this filter brings no value of its own.
    auto items = LibraryStore(ctx.service.database())
                     .entries(a.org.id, a.member.user_id,
                              "i.id IN (SELECT item_id FROM library_bookmarks WHERE user_id = $2)",
                              {}, at, page_size);
    ctx.json_answer(200, page_json(items, at));
}

} // namespace

void add_library_routes(Router& router) {
    // {id} is the organization, which org_access reads from the path. The list of libraries is the
    // one route without it.
    const std::string base = "/v1/library/{id}";
    router.add("GET", "/v1/library", list_libraries);
    router.add("GET", base + "/settings", get_settings);
    router.add("PUT", base + "/settings", put_settings);
    router.add("GET", base + "/categories", get_categories);
    router.add("POST", base + "/categories", add_category);
    router.add("PUT", base + "/categories/{categoryId}", change_category);
    router.add("DELETE", base + "/categories/{categoryId}", delete_category);
    router.add("GET", base + "/categories/{categoryId}/items", category_items);
    router.add("GET", base + "/feed", feed);
    router.add("GET", base + "/search", search);
    router.add("POST", base + "/items", publish_link);
    router.add("GET", base + "/items/{itemId}", get_item);
    router.add("PUT", base + "/items/{itemId}", change_item);
    router.add("DELETE", base + "/items/{itemId}", remove_item);
    router.add("POST", base + "/items/{itemId}/view", viewed);
    // The router hands over just the Context, so these small lambdas supply the table and the on
    // or off that mark needs.
    router.add("PUT", base + "/items/{itemId}/like", [](Context& c) { mark(c, "likes", true); });
    router.add("DELETE", base + "/items/{itemId}/like", [](Context& c) { mark(c, "likes", false); });
    router.add("PUT", base + "/items/{itemId}/bookmark", [](Context& c) { mark(c, "bookmarks", true); });
    router.add("DELETE", base + "/items/{itemId}/bookmark",
               [](Context& c) { mark(c, "bookmarks", false); });
    router.add("GET", base + "/bookmarks", bookmarks);
}

} // namespace cloud
