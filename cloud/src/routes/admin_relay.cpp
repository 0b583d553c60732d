// The streaming relay's month for operators: what went through it, how much it sent on, what
// that cost, and how close it came to its ceilings.
#include "routes/common.hpp"
#include "routes/routes.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

namespace cloud {

namespace {

// Egress is priced per GB sent on; the worst case assumes every platform-hour at the highest
// bitrate the program sends (8 Mbit/s, 3.6 GB an hour).
constexpr double dollars_per_gb = 0.05;
constexpr double worst_gb_per_hour = 3.6;
// Broadcasts this long or longer are listed apart.
constexpr std::int64_t long_hours = 4;
constexpr std::size_t recent_shown = 50;

// One broadcast's running time, as peak() counts it: `to` is the first moment it no longer runs.
// `encodes` is set for broadcasts whose input is "web".
struct Span {
    std::int64_t from = 0, to = 0; // ms
    bool encodes = false;
};

// The UTC month "YYYY-MM" as [start, end) in epoch seconds; none when it isn't one.
std::optional<std::pair<std::int64_t, std::int64_t>> month_range(const std::string& month) {
    // This checks only the shape; "2024-13" passes here and is refused below by the range of the
    // month number.
    if (month.size() != 7 || month[4] != '-')
        return std::nullopt;
    auto year = whole_number(month.substr(0, 4));
    auto number = whole_number(month.substr(5, 2));
    if (!year || !number || *year < 2000 || *number < 1 || *number > 12)
        return std::nullopt;
    std::tm start{};
    start.tm_year = static_cast<int>(*year - 1900);
    start.tm_mon = static_cast<int>(*number - 1);
    start.tm_mday = 1;
    // Copied before timegm runs, and timegm carries month 12 over into January of the next year.
    // "2024-12" thus gives 1733011200 to 1735689600, with no special case for December.
    std::tm end = start;
    end.tm_mon += 1;
    return std::pair{static_cast<std::int64_t>(timegm(&start)),
                     static_cast<std::int64_t>(timegm(&end))};
}

// UTC, as in month_range, so the default month and a month asked for by name have the same bounds.
std::string current_month(std::int64_t now) {
    std::time_t t = now;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d", utc.tm_year + 1900, utc.tm_mon + 1);
    return text;
}

// The most spans running at one moment, and the first moment it happened.
std::pair<std::int64_t, std::int64_t> peak(const std::vector<Span>& spans, bool encoders) {
    // Each span adds 1 at its start and takes 1 away at its end, and the running sum is the number
    // at work. For 0–10, 5–15 and 10–20 the sum goes 1, 2, 1, 2, 1, 0, so the answer is 2 at
    // moment 5.
    std::vector<std::pair<std::int64_t, int>> events;
    for (const auto& s : spans)
        if (!encoders || s.encodes) {
            events.push_back({s.from, 1});
            events.push_back({s.to, -1});
        }
    // Ends before starts at one moment: back-to-back broadcasts don't overlap.
    std::sort(events.begin(), events.end());
    std::int64_t n = 0, most = 0, at = 0;
    for (const auto& [time, step] : events) {
        n += step;
        // Strictly greater, so a later tie doesn't move the moment. With no spans the result stays
        // {0, 0}, and the report then shows null for the moment.
        if (n > most) {
            most = n;
            at = time;
        }
    }
    return {most, at};
}

// Halves round away from zero: 2.25 becomes 2.3.
double one_decimal(double value) {
    return std::round(value * 10) / 10;
}

void relay_report(Context& ctx) {
    require_operator(ctx);
    auto& s = ctx.service;
    std::string month = ctx.query_value("month").value_or(current_month(s.now()));
    auto range = month_range(month);
    if (!range)
        throw ApiError(400, "bad_request", "The month is written YYYY-MM.");
    // started_at and ended_at are in milliseconds, while created_at and s.now() are in seconds.
    // The month's bounds are therefore needed in both units, and the query takes the millisecond
    // pair first.
    const std::int64_t now_ms = s.now() * 1000;
    const std::int64_t from_ms = range->first * 1000, to_ms = range->second * 1000;
    // A broadcast belongs wholly to the month it started in, even if it ran past the end; one that
    // never started goes by its creation. The left joins keep rows whose user or organization no
    // longer exists, so their traffic still counts.
    auto rows = s.database().query(
        "SELECT b.id, b.user_id, b.org_id, b.kind, b.state, b.input, b.started_at, b.ended_at, "
        "b.created_at, b.destinations, u.email, o.name AS org_name, "
        "(SELECT COALESCE(SUM(bytes), 0) FROM broadcast_pieces p WHERE p.broadcast_id = b.id) "
        "AS bytes FROM broadcasts b LEFT JOIN users u ON u.id = b.user_id "
        "LEFT JOIN orgs o ON o.id = b.org_id "
        "WHERE (b.started_at >= $1 AND b.started_at < $2) OR "
        "(b.started_at IS NULL AND b.created_at >= $3 AND b.created_at < $4) "
        "ORDER BY COALESCE(b.started_at, b.created_at * 1000) DESC, b.id",
        {from_ms, to_ms, range->first, range->second});
    double seconds = 0, platform_seconds = 0, egress_bytes = 0;
    std::vector<Span> spans;
    json running = json::array(), long_list = json::array(), recent = json::array();
    std::int64_t broadcasts = 0;
    for (const auto& r : rows) {
        // Anything but an array counts as no destinations, which leaves the row out of the
        // platform hours, the egress and the peaks.
        json destinations = parse_json(r.text("destinations"));
        std::int64_t sent_to = destinations.is_array() ? std::ssize(destinations) : 0;
        std::string state = r.text("state");
        bool active = state == "waiting" || state == "live";
        std::int64_t charged = 0;
        if (!r.null("started_at")) {
            std::int64_t start = r.integer("started_at");
            // Without an end, a waiting or live broadcast runs until now; in another state its
            // length is unknown and counts as zero.
            std::int64_t end = r.null("ended_at") ? (active ? now_ms : start) : r.integer("ended_at");
            // An end before the start counts as zero, and part seconds are dropped: 1999 ms is
            // charged as 1.
            charged = std::max<std::int64_t>(0, end - start) / 1000;
            if (sent_to > 0 && end > start)
                spans.push_back({start, end, r.text("input") == "web"});
            // Only started broadcasts are counted, though the others can still appear in the
            // recent list with zero seconds.
            ++broadcasts;
        }
        seconds += static_cast<double>(charged);
        // Each destination is charged for the full time. Two hours to three platforms make 6
        // platform-hours, which at worst is 6 × 3.6 GB × $0.05 = $1.08.
        platform_seconds += static_cast<double>(charged * sent_to);
        egress_bytes += static_cast<double>(r.integer("bytes") * sent_to);
        // A broadcast with an organization is shown under its name, otherwise under the user's
        // email, or null when there is none.
        json owner = r.text("org_id").empty()
                         ? json{{"user", r.null("email") ? json(nullptr) : json(r.text("email"))}}
                         : json{{"org", r.text("org_name")}};
        json line = {{"id", r.text("id")},
                     {"startedAt", r.null("started_at") ? json(nullptr)
                                                        : json(r.integer("started_at"))},
                     {"kind", r.text("kind")},
                     {"state", state},
                     {"chargedSeconds", charged},
                     {"destinations", sent_to},
                     {"owner", owner}};
        if (state == "live")
            running.push_back(line);
        if (charged >= long_hours * 3600)
            long_list.push_back(line);
        // Rows arrive newest first, so the first 50 are the most recent.
        if (recent.size() < recent_shown)
            recent.push_back(line);
    }
    // Longest first, unlike the other two lists, which keep the query's order.
    std::sort(long_list.begin(), long_list.end(), [](const json& a, const json& b) {
        return a["chargedSeconds"].get<std::int64_t>() > b["chargedSeconds"].get<std::int64_t>();
    });
    double egress_gb = egress_bytes / 1e9;
    double platform_hours = platform_seconds / 3600;
    auto copy = peak(spans, false);
    auto encode = peak(spans, true);
    const auto& b = s.config().broadcasts;
    ctx.json_answer(
        200, {{"month", month},
              {"broadcasts", broadcasts},
              {"hours", one_decimal(seconds / 3600)},
              {"platformHours", one_decimal(platform_hours)},
              {"egressGb", egress_gb},
              {"cost",
               {{"measured", std::round(egress_gb * dollars_per_gb * 100) / 100},
                {"worst",
                 std::round(platform_hours * worst_gb_per_hour * dollars_per_gb * 100) / 100}}},
              {"peak",
               {{"copy", {{"n", copy.first}, {"at", copy.first ? json(copy.second) : json(nullptr)}}},
                {"encode", {{"n", encode.first}}},
                {"max", {{"copy", b.relay_max}, {"encode", b.relay_encoders_max}}}}},
              {"long", {{"overHours", long_hours}, {"list", long_list}}},
              {"running", running},
              {"recent", recent}});
}

} // namespace

void add_admin_relay_routes(Router& router) {
    router.add("GET", "/v1/admin/relay", relay_report);
}

} // namespace cloud
