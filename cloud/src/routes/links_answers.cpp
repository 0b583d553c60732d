// Answers that viewers of a project link send, read back by the link's owner, and the lookup
// that tells a publishing device which of a project's pieces its storage already holds.
#include "crypto.hpp"
#include "objects_store.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"

#include <algorithm>
#include <cctype>

namespace cloud {

namespace {

// Handed to the store with each new answer; when add_answer returns false, the viewer gets the 409
// "answers_full".
constexpr std::int64_t max_answers = 20000;
constexpr std::size_t max_answer_bytes = 16 * 1024;
constexpr std::size_t max_lookup_names = 1000;

// Exactly 32 characters, digits or lower-case a to f; a single upper-case "A" fails it. The
// unsigned char keeps bytes above 127 from reaching isdigit as negative numbers, which is
// undefined.
bool viewer_id_shaped(const std::string& id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
               return std::isdigit(c) || (c >= 'a' && c <= 'f');
           });
}

// The body is checked before the per-address limit is applied, so a malformed answer is refused
// without being counted. The store is written last.
void post_answer(Context& ctx) {
    // Public like comments; invited-only links need the viewer's pass.
    Link link = watchable_link(ctx);
    json body = ctx.body();
    std::string step = text_field(body, "stepId");
    if (step.empty() || step.size() > 200)
        throw ApiError(400, "bad_request", "Say which step the answer is for.");
    auto value = body.find("value");
    if (value == body.end() || !value->is_object())
        throw ApiError(400, "bad_request", "That answer isn't one Velmora keeps.");
    // The size is that of the value written out again, not of the request: {"a" : 1} becomes
    // {"a":1} and counts 7 bytes. This same text is what gets stored.
    std::string text = value->dump();
    if (text.size() > max_answer_bytes)
        throw ApiError(400, "answer_too_long", "That answer is too long to keep.");
    // Counted per address, so one visitor can't fill the link's answers.
    limit_from_address(ctx, "answers", ctx.service.config().limits.posts_per_address_minute);
    LinkAnswer a;
    a.id = crypto::random_id();
    a.token = link.token;
    std::string viewer = text_field(body, "viewerId");
    // An id of the wrong shape is no error. The answer is kept without one, and list_answers shows
    // its viewerId as null.
    if (viewer_id_shaped(viewer))
        a.viewer_id = viewer;
    a.step_id = step;
    auto revision = body.find("revision");
    // A page can name the revision it was opened at. Anything but a positive integer, such as 0,
    // 2.5, "4" or nothing at all, falls back to the link's current revision.
    a.revision = revision != body.end() && revision->is_number_integer() && *revision > 0
                     ? revision->get<std::int64_t>()
                     : link.revision;
    a.value = text;
    a.created_at = now_ms(ctx.service);
    if (!links(ctx.service).add_answer(a, max_answers))
        throw ApiError(409, "answers_full",
                       "This link has all the answers it can keep. Yours wasn't saved.");
    ctx.json_answer(200, {{"id", a.id}});
}

// Pages by position: `after` is the seq of the last answer already read, and `next` is what to
// send as `after` for the following page.
void list_answers(Context& ctx) {
    Link link = owned_link(ctx, false);
    std::size_t limit = 1000;
    // "5000" is clamped to 1000 and "0" to 1, while "-5" or seven digits are ignored and leave
    // 1000. The length check keeps stoul from throwing on huge numbers.
    if (auto asked = ctx.query_value("limit"); asked && !asked->empty() && asked->size() <= 6 &&
                                               std::all_of(asked->begin(), asked->end(), ::isdigit))
        limit = std::clamp<std::size_t>(std::stoul(*asked), 1, 1000);
    std::int64_t after = 0;
    // Eighteen digits always fit a signed 64-bit integer, so stoll can't overflow. A cursor that
    // fails the check is ignored and reading starts from the beginning.
    if (auto cursor = ctx.query_value("after"); cursor && !cursor->empty() && cursor->size() <= 18 &&
                                                std::all_of(cursor->begin(), cursor->end(), ::isdigit))
        after = std::stoll(*cursor);
    auto page = links(ctx.service).answers(link.token, after, limit);
    json out = json::array();
    for (const auto& a : page) {
        // Text that no longer parses is sent as an empty object, so one such row doesn't cost the
        // owner the whole page.
        json value = parse_json(a.value);
        out.push_back({{"id", a.id},
                       {"viewerId", a.viewer_id ? json(*a.viewer_id) : json(nullptr)},
                       {"stepId", a.step_id},
                       {"revision", a.revision},
                       {"createdAt", a.created_at},
                       {"value", value.is_discarded() ? json::object() : value}});
    }
    json next = nullptr;
    // A full page may have more behind it. If exactly `limit` answers were left, the next request
    // gets an empty page and a null `next`. The limit is at least 1, so a page of that size has a
    // last element for back().
    if (page.size() == limit)
        next = std::to_string(page.back().seq);
    ctx.json_answer(200, {{"answers", out}, {"perViewer", keeps_answers(ctx.service, link)}, {"next", next}});
}

void lookup_objects(Context& ctx) {
    User user = ctx.user();
    json body = ctx.body();
    // Only the caller's own storage is searched, so naming an organization is refused instead of
    // answered from the wrong place.
    if (!text_field(body, "orgId").empty())
        throw ApiError(404, "org_not_found", "That organization isn't one of yours.");
    auto names = body.find("names");
    if (names == body.end() || !names->is_array())
        throw ApiError(400, "bad_request", "Give the list of names.");
    // Counts every entry, strings or not, because each string costs a lookup in the store.
    if (names->size() > max_lookup_names)
        throw ApiError(400, "too_many_names", "Ask about at most 1000 names at once.");
    ObjectsStore objects(ctx.service.database(), ctx.service.objects());
    json stored = json::array();
    // Entries that aren't strings are passed over. Names found come back in the order asked, and a
    // name asked twice is listed twice.
    for (const auto& name : *names)
        if (name.is_string() && objects.find_object_by_key(user.id, "", name.get<std::string>()))
            stored.push_back(name);
    // Keys are per owner and storage here, so no folder goes in front of them.
    ctx.json_answer(200, {{"folder", ""}, {"stored", stored}});
}

} // namespace

// False when the link has no readable manifest or shows something other than a project. For a
// project the default is true, and only an explicit false in its settings turns it off.
bool keeps_answers(Service& service, const Link& link) {
    auto object = link_object(service, link.manifest_object_id);
    json manifest = object ? link_manifest(service, *object) : json();
    if (!manifest.is_object() || manifest.value("kind", "") != "project")
        return false;
    const json* keep = &manifest;
    // Walks down project.flow.viewer.keepAnswers one level at a time. A manifest that stops early,
    // such as {"kind":"project"}, means true. The contains check must come first: [] on a const
    // json with a missing key is undefined.
    for (const char* step : {"project", "flow", "viewer", "keepAnswers"}) {
        if (!keep->is_object() || !keep->contains(step))
            return true;
        keep = &(*keep)[step];
    }
    // Only the boolean false counts; a value such as "no" or 0 still means true.
    return !(keep->is_boolean() && !keep->get<bool>());
}

void add_links_answers_routes(Router& router) {
    router.add("POST", "/v1/links/{token}/answers", post_answer);
    router.add("GET", "/v1/links/{token}/answers", list_answers);
    router.add("POST", "/v1/objects/lookup", lookup_objects);
}

} // namespace cloud
