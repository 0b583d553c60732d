// The owner's summary of a link's viewing records over a period: counts by day, how long people
// kept watching, where and on what they watched, the project steps they reached and, when the
// project keeps answers, each viewer.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

namespace cloud {

namespace {

// A 64-bit type, so `days * day_ms` is worked out in 64 bits: 365 days come to 31,536,000,000 ms,
// which a 32-bit int can't hold.
constexpr std::int64_t day_ms = 86'400'000;
constexpr std::size_t max_counted = 10000;
constexpr int stretch_seconds = 5;

// Days are UTC days. Both the counting of views and the list of days go through here, so their
// texts match as map keys.
std::string day_of(std::int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// The last 5-second stretch a view played: bits are read least-significant first in each byte.
int last_stretch(const std::string& stretches) {
    auto bytes = crypto::base64_decode(stretches);
    if (!bytes)
        return -1;
    // Walks down from the top bit of the last byte, so the first set bit found is the highest one
    // and trailing zero bytes are passed over. Bytes 0xFF 0x04 give 1 * 8 + 2 = 10, the stretch
    // that starts at 50 seconds.
    for (int i = static_cast<int>(bytes->size()) - 1; i >= 0; --i) {
        auto byte = static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(i)]);
        for (int bit = 7; bit >= 0; --bit)
            if (byte & (1u << bit))
                return i * 8 + bit;
    }
    // No bit set gives the same answer as text that doesn't decode; views_summary leaves such a
    // view out of the drop-off.
    return -1;
}

void views_summary(Context& ctx) {
    Link link = owned_link(ctx, false);
    int days = 30;
    // The text must match exactly, so std::stoi sees one of these four values and can't fail; "07"
    // is refused.
    if (auto asked = ctx.query_value("days")) {
        if (*asked == "7" || *asked == "30" || *asked == "90" || *asked == "365")
            days = std::stoi(*asked);
        else
            throw ApiError(400, "bad_request", "Choose 7, 30, 90 or 365 days.");
    }
    std::int64_t now = now_ms(ctx.service);
    std::int64_t since = now - days * day_ms;
    // Asks for one view more than is counted: 10,001 rows mean the list was cut, while exactly
    // 10,000 are a complete answer.
    auto views = links(ctx.service).views_since(link.token, since, max_counted + 1);
    bool truncated = views.size() > max_counted;
    if (truncated)
        views.resize(max_counted);
    bool per_viewer = keeps_answers(ctx.service, link);

    std::int64_t watched = 0, completed = 0;
    double duration = 0, share_sum = 0;
    int shared_views = 0;
    std::map<std::string, std::int64_t> by_day, sources, devices, sites, steps;
    std::vector<int> reached; // per view with stretches, its last stretch
    std::map<std::string, json> people;
    // Used as a set: just its size is read. The "view:" prefix keeps a view's own id apart from
    // the 32-digit hex ids start_view accepts for viewers.
    std::map<std::string, bool> distinct;
    for (const auto& v : views) {
        watched += v.watched;
        completed += v.completed ? 1 : 0;
        // A view without a positive duration can't have a share, so it is left out of both the sum
        // and its divisor. Replays are capped: 150 seconds watched of a 100-second video count as
        // 1.0, not 1.5.
        if (v.duration && *v.duration > 0) {
            duration = std::max(duration, *v.duration);
            share_sum += std::min(1.0, static_cast<double>(v.watched) / *v.duration);
            ++shared_views;
        }
        ++by_day[day_of(v.created_at)];
        ++sources[v.source];
        ++devices[v.device];
        if (v.site)
            ++sites[*v.site];
        json reached_steps = parse_json(v.steps);
        // Stored steps that don't parse to an array add nothing, and the rest of the view still
        // counts.
        if (reached_steps.is_array())
            for (const auto& step : reached_steps)
                if (step.is_string())
                    ++steps[step.get<std::string>()];
        if (!v.stretches.empty())
            if (int last = last_stretch(v.stretches); last >= 0)
                reached.push_back(last);
        // Without kept answers every view counts as its own viewer.
        distinct[per_viewer && v.viewer_id ? *v.viewer_id : "view:" + v.id] = true;
        if (per_viewer && v.viewer_id) {
            // Indexing creates a null entry for a viewer not met before, which is how the next
            // line knows to fill in the starting values.
            json& p = people[*v.viewer_id];
            if (p.is_null())
                p = {{"viewerId", *v.viewer_id}, {"views", 0}, {"watched", 0},
                     {"completed", false}, {"lastViewedAt", v.updated_at}};
            if (v.name && !p.contains("name"))
                p["name"] = *v.name; // views come newest first: the latest name wins
            p["views"] = p["views"].get<std::int64_t>() + 1;
            p["watched"] = p["watched"].get<std::int64_t>() + v.watched;
            p["completed"] = p["completed"].get<bool>() || v.completed;
            p["lastViewedAt"] = std::max(p["lastViewedAt"].get<std::int64_t>(), v.updated_at);
        }
    }

    json day_list = json::array();
    for (std::int64_t at = since + day_ms; at <= now + day_ms - 1; at += day_ms) {
        std::string day = day_of(std::min(at, now));
        if (!day_list.empty() && day_list.back()["day"] == day)
            continue;
        // Days without views are listed with 0, so the series has no gaps.
        day_list.push_back({{"day", day}, {"views", by_day.count(day) ? by_day[day] : 0}});
    }
    // Share of the views that played at least to each stretch.
    json drop_off = json::array();
    // The maximum of an empty list can't be read, so without stretches the answer is an empty
    // array. The divisor is the number of views with stretches, not of all views: last stretches
    // 0, 2 and 2 give shares 1 at 0 s, 2/3 at 5 s and 2/3 at 10 s.
    if (!reached.empty()) {
        int furthest = *std::max_element(reached.begin(), reached.end());
        for (int k = 0; k <= furthest; ++k) {
            auto still = std::count_if(reached.begin(), reached.end(), [&](int r) { return r >= k; });
            drop_off.push_back({{"at", k * stretch_seconds},
                                {"share", static_cast<double>(still) / static_cast<double>(reached.size())}});
        }
    }
    auto ranked = [](const std::map<std::string, std::int64_t>& counts, const char* key,
                     const char* count) {
        std::vector<std::pair<std::string, std::int64_t>> list(counts.begin(), counts.end());
        // The map hands its entries over in name order and the sort is stable, so equal counts
        // stay in name order and the answer doesn't shuffle between requests.
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        json out = json::array();
        for (const auto& [name, n] : list)
            out.push_back({{key, name}, {count, n}});
        return out;
    };
    json people_list = json::array();
    for (auto& [id, p] : people)
        people_list.push_back(p);
    // The map is ordered by viewer id; this puts the most recently active viewer first.
    std::sort(people_list.begin(), people_list.end(), [](const json& a, const json& b) {
        return a["lastViewedAt"].get<std::int64_t>() > b["lastViewedAt"].get<std::int64_t>();
    });
    auto count = static_cast<std::int64_t>(views.size());
    // With no views both averages are 0.0 instead of a division by zero. Sources and devices go
    // out as objects keyed by name, sites and steps as arrays, because an object wouldn't keep
    // their ranking.
    json out = {{"views", count},
                {"viewers", static_cast<std::int64_t>(distinct.size())},
                {"completed", completed},
                {"watchedSeconds", watched},
                {"averageSeconds", count ? static_cast<double>(watched) / static_cast<double>(count) : 0.0},
                {"averageShare", shared_views ? share_sum / shared_views : 0.0},
                {"duration", duration},
                {"byDay", day_list},
                {"dropOff", drop_off},
                {"sources", sources},
                {"sites", ranked(sites, "site", "views")},
                {"devices", devices},
                {"steps", ranked(steps, "stepId", "views")},
                {"perViewer", per_viewer},
                {"truncated", truncated}};
    // The key is absent, not empty, when viewers aren't told apart.
    if (per_viewer)
        out["people"] = people_list;
    ctx.json_answer(200, out);
}

} // namespace

void add_links_stats_routes(Router& router) {
    router.add("GET", "/v1/links/{token}/views", views_summary);
}

} // namespace cloud
