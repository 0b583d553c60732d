#include "broadcasts/schedule.hpp"

#include "broadcasts/broadcasts_store.hpp"
#include "mail.hpp"
#include "service.hpp"
#include "store.hpp"

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

namespace cloud {

namespace {

constexpr std::int64_t minute_ms = 60'000;
constexpr std::int64_t hour_ms = 60 * minute_ms;
constexpr std::int64_t day_ms = 24 * hour_ms;
constexpr std::int64_t earliest_ahead_ms = 5 * minute_ms;
constexpr std::int64_t latest_ahead_ms = 2'678'400'000; // 31 days
constexpr std::int64_t piece_ms = 2000;

// A zone name as the system's zone files spell them; anything else falls back to UTC.
bool known_zone(const std::string& zone) {
    if (zone.empty() || zone.size() > 64 || zone.find("..") != std::string::npos ||
        zone.front() == '/' || zone.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop"
                                                      "qrstuvwxyz0123456789_+-/") != std::string::npos)
        return false;
    std::error_code ignored;
    return std::filesystem::is_regular_file("/usr/share/zoneinfo/" + zone, ignored);
}

std::uint64_t big_endian(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The offset from UTC (seconds) at `t` in a compiled zone file (its 64-bit part), or none when
// the file can't be read as one. The files list their changes well past any month ahead.
std::optional<std::int64_t> zone_offset(const std::string& path, std::int64_t t) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto counts = [&](std::size_t at) {
        std::array<std::uint64_t, 6> c{};
        for (std::size_t i = 0; i < 6; ++i)
            c[i] = big_endian(bytes, at + 20 + 4 * i, 4);
        return c; // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    };
    if (bytes.size() < 44 || bytes.compare(0, 4, "TZif") != 0 || bytes[4] < '2')
        return std::nullopt;
    auto c = counts(0);
    const std::size_t second = 44 + c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
    if (bytes.size() < second + 44 || bytes.compare(second, 4, "TZif") != 0)
        return std::nullopt;
    c = counts(second);
    const std::size_t times = second + 44, kinds = times + c[3] * 8, infos = kinds + c[3];
    if (c[4] == 0 || bytes.size() < infos + c[4] * 6)
        return std::nullopt;
    std::size_t type = 0;
    for (std::size_t i = 0; i < c[3]; ++i) {
        if (static_cast<std::int64_t>(big_endian(bytes, times + 8 * i, 8)) > t)
            break;
        type = static_cast<unsigned char>(bytes[kinds + i]);
    }
    if (type >= c[4])
        return std::nullopt;
    return static_cast<std::int32_t>(big_endian(bytes, infos + 6 * type, 4));
}

std::string title_of(const Broadcast& b) { return b.title.empty() ? "Untitled" : b.title; }

void mail_owner(Service& s, const Broadcast& b, const std::string& kind,
                const std::string& subject, const std::string& text) {
    BroadcastsStore store(s.database());
    if (!s.mailer() || !store.emails_on(b.user_id))
        return;
    auto user = s.store().user_by_id(b.user_id);
    if (!user || !user->email_verified)
        return;
    if (!store.claim_mail(b.id, kind))
        return;
    try {
        s.mailer()->send({user->email, subject, text, "broadcast-" + kind, ""});
    } catch (const std::exception&) {
        // A reminder that can't be handed on is not worth holding the schedule for.
    }
}

// How long the video plays, from its stated length or else its pieces.
std::int64_t length_ms(const Broadcast& b) {
    if (b.duration_seconds && *b.duration_seconds > 0)
        return *b.duration_seconds * 1000;
    return (b.last_seq.value_or(-1) + 1) * piece_ms;
}

void look_at(Service& s, Broadcast b, std::int64_t now) {
    BroadcastsStore store(s.database());
    if (!b.start_at)
        return;
    const std::int64_t start = *b.start_at;
    const std::string when = time_in_zone(start, b.time_zone);
    const std::string name = "\u201c" + title_of(b) + "\u201d";
    if (b.state == "waiting") {
        // A reminder only when the video was scheduled before the reminder's time.
        const std::int64_t made = b.created_at * 1000;
        if (now < start - hour_ms && now >= start - day_ms && made <= start - day_ms) {
            mail_owner(s, b, "day", "Your video goes out in a day",
                       "Your video " + name + " goes out on " + when + ".");
            return;
        }
        if (now < start && now >= start - hour_ms && made <= start - hour_ms) {
            mail_owner(s, b, "hour", "Your video goes out within the hour",
                       "Your video " + name + " goes out at " + when + ".");
            return;
        }
        if (now < start)
            return;
        const auto pieces = store.pieces(b.id);
        const bool whole = b.last_seq && (*b.last_seq < 0 ||
                                          static_cast<std::int64_t>(pieces.size()) > *b.last_seq);
        if (!whole || *b.last_seq < 0) {
            b.state = "failed";
            b.ended_at = now;
            b.failure = "The video hadn't finished uploading by its start time.";
            store.save(b);
            mail_owner(s, b, "failed", "Your video didn't go out",
                       "Your video " + name + " didn't go out at " + when + ": " + b.failure);
            return;
        }
        b.state = "live";
        b.started_at = now;
        store.save(b);
        mail_owner(s, b, "start", "Your video is going out now",
                   "Your video " + name + " started at " + when + ".");
        return;
    }
    if (never_played(b)) {
        b.state = "failed";
        b.started_at.reset(); // nothing played, nothing counted
        b.ended_at = now;
        b.failure = "No destination took the stream.";
        store.save(b);
        mail_owner(s, b, "failed", "Your video didn't go out",
                   "Your video " + name + " didn't go out at " + when + ": " + b.failure);
        return;
    }
    // Playing: with destinations the relays end it; a video only on its page ends once played.
    if (b.state == "live" && b.destinations == "[]" && b.started_at &&
        now >= *b.started_at + length_ms(b)) {
        b.state = "ended";
        b.ended_at = *b.started_at + length_ms(b);
        store.save(b);
    }
}

} // namespace

std::string time_in_zone(std::int64_t epoch_ms, const std::string& zone) {
    // Read from the zone's file rather than through the TZ variable: changing the environment
    // would race with the relays starting their processes.
    const std::int64_t t = epoch_ms / 1000;
    const auto offset =
        known_zone(zone) ? zone_offset("/usr/share/zoneinfo/" + zone, t) : std::nullopt;
    const std::string used = offset ? zone : "UTC";
    std::tm parts{};
    const std::time_t local = t + offset.value_or(0);
    gmtime_r(&local, &parts);
    char text[96];
    std::strftime(text, sizeof text, "%A, %-d %B %Y, %H:%M", &parts);
    return std::string(text) + " (" + used + ")";
}

std::string start_time_problem(std::int64_t start_ms, std::int64_t now_ms) {
    if (start_ms < now_ms + earliest_ahead_ms)
        return "Choose a time at least 5 minutes from now.";
    if (start_ms > now_ms + latest_ahead_ms)
        return "Choose a time in the next month.";
    return "";
}

void run_schedule(Service& s) {
    BroadcastsStore store(s.database());
    const std::int64_t now = s.now() * 1000;
    for (const auto& id : store.active_videos())
        if (auto b = store.find(id))
            look_at(s, *b, now);
}

} // namespace cloud
