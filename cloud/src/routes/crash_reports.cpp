#include "crypto.hpp"
#include "db/database.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"
#include "service.hpp"

#include <chrono>

namespace cloud {
namespace {

// What the program may send: a small batch of small reports, nothing else.
constexpr std::size_t most_bytes = 64 * 1024;
constexpr std::size_t most_reports = 5;
constexpr std::size_t most_frames = 30;

bool text_within(const json& value, std::size_t longest) {
    return value.is_string() && value.get_ref<const std::string&>().size() <= longest;
}

bool number_or_null(const json& value) {
    return value.is_null() || value.is_number();
}

bool well_formed_frame(const json& frame) {
    return frame.is_object() && frame.size() <= 4 && frame.contains("file") &&
           text_within(frame["file"], 1000) && text_within(frame.value("fn", json("")), 400) &&
           number_or_null(frame.value("line", json())) &&
           number_or_null(frame.value("col", json()));
}

// A report as the pages make them: its kind, type, cleaned message, frames, version, platform,
// time and count. Texts are counted in bytes, so a report of the longest characters still fits.
bool well_formed(const json& report) {
    if (!report.is_object() || report.size() > 8)
        return false;
    const json& kind = report.value("kind", json());
    if (!kind.is_string() || (kind != "error" && kind != "panic" && kind != "webkit"))
        return false;
    if (!text_within(report.value("type", json()), 400) ||
        !text_within(report.value("message", json()), 2000) ||
        !text_within(report.value("version", json()), 40) ||
        !text_within(report.value("platform", json()), 20))
        return false;
    const json& at = report.value("at", json());
    const json& count = report.value("count", json());
    if (!at.is_number() || !count.is_number_integer() || count.get<std::int64_t>() < 1)
        return false;
    const json& frames = report.value("frames", json());
    if (!frames.is_array() || frames.size() > most_frames)
        return false;
    for (const auto& frame : frames)
        if (!well_formed_frame(frame))
            return false;
    return true;
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

void add_crash_reports_routes(Router& router) {
    // Crash reports from the program's pages: no sign-in, nothing but the batch is kept.
    router.add("POST", "/v1/crash-reports", [](Context& ctx) {
        const auto refused = [] {
            return ApiError(400, "bad_reports", "These aren't crash reports.");
        };
        if (ctx.request.body().size() > most_bytes)
            throw refused();
        json body = parse_json(ctx.request.body());
        if (!body.is_object() || body.size() != 1 || !body.contains("reports") ||
            !body["reports"].is_array() || body["reports"].size() > most_reports)
            throw refused();
        for (const auto& report : body["reports"])
            if (!well_formed(report))
                throw refused();
        const Limits& limits = ctx.service.config().limits;
        limit_from_address(ctx, "crash-reports", limits.posts_per_address_minute);
        // One time for the whole batch: rows received together can be told apart from other sends.
        const std::int64_t received = now_ms();
        auto& db = ctx.service.database();
        db.transaction([&](db::Connection& connection) {
            connection.query(R"(CREATE TABLE IF NOT EXISTS crash_reports (
                id TEXT PRIMARY KEY,
                received_at BIGINT NOT NULL,
                kind TEXT NOT NULL,
                version TEXT NOT NULL,
                platform TEXT NOT NULL,
                report TEXT NOT NULL))",
                             {});
            connection.query("CREATE INDEX IF NOT EXISTS crash_reports_received ON "
                             "crash_reports (received_at)",
                             {});
            for (const auto& report : body["reports"])
                connection.query("INSERT INTO crash_reports (id, received_at, kind, version, "
                                 "platform, report) VALUES ($1, $2, $3, $4, $5, $6)",
                                 {crypto::hex(crypto::random_bytes(16)), received,
                                  report["kind"].get<std::string>(),
                                  report["version"].get<std::string>(),
                                  report["platform"].get<std::string>(), report.dump()});
            // A bounded store: past the limit the oldest reports make room.
            connection.query("DELETE FROM crash_reports WHERE id IN (SELECT id FROM crash_reports "
                             "ORDER BY received_at DESC, id DESC LIMIT $2 OFFSET $1)",
                             {limits.crash_reports_kept, std::int64_t{1} << 40});
        });
        ctx.json_answer(200, {{"stored", body["reports"].size()}});
    });
}

} // namespace cloud
