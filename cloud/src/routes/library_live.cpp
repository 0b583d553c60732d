// The Library's live row: the organization's broadcasts streaming now and those scheduled to come,
// each with its watch page, for the members of the organization.
#include "broadcasts/broadcasts_store.hpp"
#include "routes/common.hpp"
#include "routes/library_common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

json stream_json(Context& ctx, const Broadcast& b, const std::string& creator_name) {
    return {{"id", b.id},
            {"title", b.title},
            {"creator", {{"id", b.user_id}, {"name", creator_name}}},
            {"startAt", b.start_at ? json(*b.start_at) : json(nullptr)},
            {"startedAt", b.started_at ? json(*b.started_at) : json(nullptr)},
            {"watchUrl", ctx.service.origin(ctx) + "/w/" + b.watch_token}};
}

void live(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    auto& s = ctx.service;
    BroadcastsStore store(s.database());
    json now = json::array(), upcoming = json::array();
    for (Broadcast& b : store.active_with_page(a.org.id)) {
        // A stream whose pieces stopped coming has ended, whether or not anyone asked since.
        if (end_if_idle(store, b, s.now(), s.config().broadcasts.idle_seconds))
            continue;
        auto named = s.database().query("SELECT name FROM users WHERE id = $1", {b.user_id});
        std::string name = named.empty() ? "" : named.front().text("name");
        if (b.state == "live")
            now.push_back(stream_json(ctx, b, name));
        else if (b.start_at && *b.start_at > now_ms(s))
            upcoming.push_back(stream_json(ctx, b, name));
    }
    ctx.json_answer(200, {{"now", now}, {"upcoming", upcoming}});
}

} // namespace

void add_library_live_routes(Router& router) {
    router.add("GET", "/v1/library/{id}/live", live);
}

} // namespace cloud
