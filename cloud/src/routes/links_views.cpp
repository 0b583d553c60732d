// Viewing records and reports. A viewing record holds what the page reports about playback and
// nothing about who watched: no address, no account.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"

#include <algorithm>
#include <cmath>

namespace cloud {

namespace {

constexpr std::size_t max_stretches = 8192; // Base64 of a bit set: over 30 hours in 5-s stretches
// Steps past this number are dropped without an error.
constexpr std::size_t max_steps = 2000;

// Anything unusable reads as 0. update_view takes the larger of this and the stored total, so a
// missing or bad field leaves the total as it was. Fractions are cut off: 12.9 becomes 12.
std::int64_t whole_seconds(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_number())
        return 0;
    double value = it->get<double>();
    if (!std::isfinite(value) || value < 0)
        return 0;
    // The cap comes before the cast, since converting a double too large for the integer type is
    // undefined.
    return static_cast<std::int64_t>(std::min(value, 1e9));
}

// A page origin ("https://school.example"), or nothing.
std::optional<std::string> site_of(const json& body) {
    std::string site = text_field(body, "site");
    // An unfit site is dropped, not refused: the view is still recorded, and views_summary leaves
    // it out of the sites.
    if (site.size() > 200 || !(site.starts_with("https://") || site.starts_with("http://")))
        return std::nullopt;
    if (site.find_first_of(" \t\r\n\"<>") != std::string::npos)
        return std::nullopt;
    return site;
}

// Creates the record and answers its id, which the page needs for its later calls to update_view.
// An unknown kind, source or device refuses the whole record, while an unfit site, duration,
// viewer id or name is just left unset.
void start_view(Context& ctx) {
    // The pages send viewing records without a pass: they say nothing about the video.
    Link link = live_link(ctx);
    json body = ctx.body();
    limit_from_address(ctx, "views", ctx.service.config().limits.views_per_address_minute);
    LinkView v;
    v.id = crypto::random_id();
    v.token = link.token;
    v.kind = text_field(body, "kind");
    v.source = text_field(body, "source");
    v.device = text_field(body, "device");
    if (!one_of(v.kind, {"video", "project"}) || !one_of(v.source, {"library", "embed", "link"}) ||
        !one_of(v.device, {"phone", "tablet", "computer"}))
        throw ApiError(400, "bad_request", "That viewing record isn't one Velmora keeps.");
    if (auto revision = body.find("revision"); revision != body.end() && revision->is_number())
        v.revision = static_cast<std::int64_t>(revision->get<double>());
    else
        v.revision = link.revision;
    v.site = site_of(body);
    if (auto duration = body.find("duration"); duration != body.end() && duration->is_number()) {
        double seconds = duration->get<double>();
        // Zero is kept here, but views_summary takes no share from it.
        if (std::isfinite(seconds) && seconds >= 0 && seconds < 1e9)
            v.duration = seconds;
    }
    std::string viewer = text_field(body, "viewerId");
    // Exactly 32 lowercase hex digits; with any other value the view has no viewer id and is
    // counted as a viewer of its own.
    if (viewer.size() == 32 && std::all_of(viewer.begin(), viewer.end(), [](unsigned char c) {
            return std::isdigit(c) || (c >= 'a' && c <= 'f');
        }))
        v.viewer_id = viewer;
    std::string name = trim(text_field(body, "name"));
    // The limit is in characters, so 80 accented letters fit although they take more bytes.
    if (!name.empty() && text_length(name) <= 80)
        v.name = name;
    // Both times start equal. update_view moves just `updated_at`, so a view stays on the day it
    // began however long it plays.
    v.created_at = v.updated_at = now_ms(ctx.service);
    links(ctx.service).add_view(v);
    ctx.json_answer(200, {{"id", v.id}});
}

// Reads the stored record, merges the page's fields into it and writes it back; fields the body
// leaves out keep their stored values.
void update_view(Context& ctx) {
    Link link = live_link(ctx);
    auto store = links(ctx.service);
    // Looked up by token and id together, so an id that belongs to another link's view gives 404.
    auto found = store.view(link.token, ctx.param("id"));
    if (!found)
        throw ApiError(404, "not_found", "There's no such viewing record.");
    LinkView v = *found;
    json body = ctx.body();
    // The page sends totals; a late or repeated update never takes back what was counted.
    v.watched = std::max(v.watched, whole_seconds(body, "watched"));
    v.furthest = std::max(v.furthest, whole_seconds(body, "furthest"));
    // Goes from false to true and not back: a later `false` changes nothing.
    if (auto done = body.find("completed"); done != body.end() && done->is_boolean())
        v.completed = v.completed || done->get<bool>();
    std::string stretches = text_field(body, "stretches");
    if (!stretches.empty()) {
        // Length is checked before decoding. 8192 characters hold at most 6144 bytes, or 49,152
        // stretches, which also bounds the drop-off list in views_summary.
        if (stretches.size() > max_stretches || !crypto::base64_decode(stretches))
            throw ApiError(400, "bad_request", "That viewing record isn't one Velmora keeps.");
        v.stretches = stretches;
    }
    // The array replaces the stored steps. Entries that aren't strings or are longer than 200
    // bytes are skipped and the others kept.
    if (auto steps = body.find("steps"); steps != body.end() && steps->is_array()) {
        json kept = json::array();
        for (const auto& step : *steps)
            if (step.is_string() && step.get<std::string>().size() <= 200 &&
                kept.size() < max_steps)
                kept.push_back(step);
        v.steps = kept.dump();
    }
    v.updated_at = now_ms(ctx.service);
    store.update_view(v);
    ctx.no_content();
}

void report(Context& ctx) {
    Link link = live_link(ctx);
    // Throws on unfit fields, so nothing is stored for a refused report.
    ReportFields fields = report_fields(ctx);
    LinkReport r;
    r.reason = fields.reason;
    r.details = fields.details;
    r.contact = fields.contact;
    r.reporter_id = fields.reporter_id;
    r.id = crypto::random_id();
    r.token = link.token;
    r.created_at = now_ms(ctx.service);
    links(ctx.service).add_report(r);
    ctx.json_answer(200, {{"id", r.id}});
}

} // namespace

void add_links_views_routes(Router& router) {
    router.add("POST", "/v1/links/{token}/views", start_view);
    router.add("PUT", "/v1/links/{token}/views/{id}", update_view);
    router.add("POST", "/v1/links/{token}/report", report);
}

} // namespace cloud
