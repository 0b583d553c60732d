/*
 * Decides what a broadcast's watch page shows at a given moment and who gets to see it. watch_view
 * turns the kept pieces into timed segments and a phase; hls_playlist writes that view out as
 * text, and chat_open_until works out the chat's closing time from it. For access,
 * checked_watch_options normalizes the submitted options, watch_options reads them back from the
 * broadcast, and may_watch weighs them against the host flag, the account and a signed pass. The
 * functions here hold no state between calls: what lasts is in the database and in the broadcast's
 * folder.
 */
#include "broadcasts/watch.hpp"

#include "broadcasts/ts_times.hpp"
#include "crypto.hpp"
#include "http/api.hpp"
#include "objects.hpp"
#include "orgs_store.hpp"
#include "routes/common.hpp"
#include "service.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

namespace cloud {

namespace {

using nlohmann::json;

constexpr std::size_t max_invites = 1000;
constexpr std::size_t max_code = 64;

// The expiry is part of the signed text, so changing it in a pass breaks the match. The newlines
// keep purpose, token and expiry apart.
std::string pass_mac(Service& s, const std::string& token, const std::string& expiry) {
    return crypto::hmac_sha256_hex(s.secret_key(), "watch-pass\n" + token + "\n" + expiry);
}

// UTC with milliseconds, as the playlist's date tag wants it: 1500 gives 1970-01-01T00:00:01.500Z.
std::string iso_time(std::int64_t ms) {
    std::time_t t = ms / 1000;
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

} // namespace

std::string broadcast_folder(Service& s, const std::string& id) {
    return s.objects().folder() + "/broadcasts/" + id;
}

std::string broadcast_piece_path(Service& s, const std::string& id, std::int64_t seq) {
    return broadcast_folder(s, id) + "/" + std::to_string(seq) + ".ts";
}

json checked_watch_options(const json& given) {
    if (!given.is_object())
        throw ApiError(400, "bad_watch", "The watch page's options aren't a record.");
    // A missing or non-string value takes the fallback, while a string outside the choices is
    // refused below. The contains test must come first, since reading a missing key of a const
    // json is undefined.
    auto text = [&](const char* name, const char* fallback) {
        return given.contains(name) && given[name].is_string() ? given[name].get<std::string>()
                                                                : std::string(fallback);
    };
    json out;
    out["chatMode"] = text("chatMode", "anyone");
    if (out["chatMode"] != "anyone" && out["chatMode"] != "signed-in" && out["chatMode"] != "off")
        throw ApiError(400, "bad_watch", "Who can chat is anyone, signed-in viewers or no one.");
    out["slow"] = 0;
    out["rewind"] = given.contains("rewind") && given["rewind"].is_boolean() && given["rewind"].get<bool>();
    const std::string access = text("access", "anyone");
    if (access != "anyone" && access != "signed-in" && access != "org" && access != "invited")
        throw ApiError(400, "bad_watch", "Who can watch isn't one of the choices.");
    out["access"] = access;
    if (access == "org")
        out["orgId"] = text("orgId", "");
    // Invites and code are kept for this access only; switching to another one drops them from the
    // result.
    if (access == "invited") {
        json invites = json::array();
        if (given.contains("invites") && given["invites"].is_array()) {
            // Counted on the list as given, before entries that aren't strings are skipped.
            if (given["invites"].size() > max_invites)
                throw ApiError(400, "too_many_invites", "A stream can invite at most 1000 viewers.");
            for (const auto& e : given["invites"])
                if (e.is_string())
                    invites.push_back(checked_email(e.get<std::string>()));
        }
        out["invites"] = invites;
        std::string code = given.contains("code") && given["code"].is_string()
                               ? trim(given["code"].get<std::string>())
                               : "";
        if (code.size() > max_code)
            throw ApiError(400, "bad_code", "The access code is too long.");
        // Null stands for no code, so a code of nothing but blanks never counts as one.
        out["code"] = code.empty() ? json(nullptr) : json(code);
    }
    return out;
}

std::string make_watch_pass(Service& s, const std::string& token, std::int64_t expires_ms) {
    const std::string expiry = std::to_string(expires_ms);
    return expiry + "." + pass_mac(s, token, expiry);
}

bool watch_pass_valid(Service& s, const std::string& token, const std::string& pass) {
    const std::size_t dot = pass.find('.');
    // At most 16 digits may stand before the dot, and at least one, so the stoll at the end can
    // neither overflow nor find nothing to read.
    if (dot == std::string::npos || dot == 0 || dot > 16 || pass.size() > 200)
        return false;
    const std::string expiry = pass.substr(0, dot);
    if (expiry.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // The signature is checked before the expiry is believed, because until then the number is
    // only what the viewer sent.
    if (!crypto::equal(pass.substr(dot + 1), pass_mac(s, token, expiry)))
        return false;
    return std::stoll(expiry) > s.now() * 1000;
}

WatchView watch_view(Service& s, const Broadcast& b, std::int64_t now_ms) {
    WatchView view;
    BroadcastsStore store(s.database());
    const auto rows = store.piece_rows(b.id);
    view.total = static_cast<std::int64_t>(rows.size());
    const bool video = b.kind == "video";
    // A video's clock starts at its scheduled time, even if it went live a little later, so its
    // segments' dates follow the schedule.
    view.clock_start_ms = video && b.start_at ? *b.start_at : b.started_at.value_or(now_ms);
    const std::int64_t delay_ms = b.delay_minutes * 60'000;

    // The pieces in an unbroken run from the first: a segment list has no holes.
    std::optional<TsTimes> first_times;
    std::optional<TsTimes> previous;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // With pieces 0, 1 and 3 the list stops after 1, and goes on once 2 is there. This relies
        // on the rows coming in order of seq.
        if (i > 0 && rows[i].seq != rows[i - 1].seq + 1)
            break;
        const auto times = b.input == "ts"
                               ? ts_file_times(broadcast_piece_path(s, b.id, rows[i].seq))
                               : std::nullopt;
        // Two seconds is the nominal length, kept when the piece has no times to read, as with
        // input other than "ts".
        Segment segment{rows[i].seq, 2.0, 0};
        // Ticks of the 90 kHz clock divided by 90 are milliseconds. Without times, the segment
        // starts where the one before it ends.
        if (times && first_times)
            segment.offset_ms = pts_gap(first_times->first, times->first) / 90;
        else if (!view.segments.empty())
            segment.offset_ms = view.segments.back().offset_ms +
                                static_cast<std::int64_t>(view.segments.back().seconds * 1000);
        if (times && !first_times)
            first_times = times;
        // Hidden: a live one's pieces younger than its delay, a video's before its time comes.
        const bool shown = video ? b.start_at && *b.start_at + segment.offset_ms <= now_ms
                                 : rows[i].arrived * 1000 + delay_ms <= now_ms;
        if (!shown)
            break;
        // The distance to the next piece's first frame is the truer length, so it replaces the
        // earlier segment's own estimate. The newest segment shown keeps its estimate until its
        // successor is revealed.
        if (!view.segments.empty() && times && previous) {
            const std::int64_t gap = pts_gap(previous->first, times->first);
            if (gap > 0)
                view.segments.back().seconds = gap / 90000.0;
        }
        // The last PTS marks the start of the last frame, so one step is added: 60 frames 3000
        // ticks apart span 177000, plus 3000 makes 180000, or 2 seconds. The floor of one tick
        // keeps the length above zero.
        if (times)
            segment.seconds = std::max<std::int64_t>(1, times->last - times->first + times->step) /
                              90000.0;
        // A piece without times clears this too; otherwise the next gap would span two pieces and
        // be given to one.
        previous = times;
        view.segments.push_back(segment);
    }

    // The total counts hidden pieces as well, so a delayed broadcast that has stopped stays "live"
    // until its last piece has been revealed.
    const bool all_shown = static_cast<std::int64_t>(view.segments.size()) == view.total;
    if (b.state == "waiting" || (video && b.start_at && now_ms < *b.start_at))
        view.phase = "waiting";
    else if (b.active() || !all_shown)
        view.phase = view.segments.empty() ? "waiting" : "live";
    else
        view.phase = "ended";
    return view;
}

std::string hls_playlist(const WatchView& view, bool rewind, const std::string& query) {
    const bool ended = view.phase == "ended";
    std::size_t from = 0;
    // With 25 segments the list starts at index 15. An ended stream is listed whole, even without
    // rewind.
    if (!rewind && !ended && view.segments.size() > live_window_segments)
        from = view.segments.size() - live_window_segments;
    double longest = 1;
    // Only listed segments count. Taking off a millisecond before rounding up keeps 2.0004 at a
    // target of 2 rather than 3.
    for (std::size_t i = from; i < view.segments.size(); ++i)
        longest = std::max(longest, view.segments[i].seconds);
    std::string out = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                      std::to_string(static_cast<std::int64_t>(std::ceil(longest - 1e-3))) + "\n";
    // The first listed piece's own number, so it rises as the window slides and players can match
    // segments between reloads.
    const std::int64_t sequence = view.segments.empty() ? 0 : view.segments[from].seq;
    out += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) + "\n";
    // EVENT promises that segments are only ever added, which the sliding window breaks, so a live
    // list without rewind carries no type.
    if (ended)
        out += "#EXT-X-PLAYLIST-TYPE:VOD\n";
    else if (rewind)
        out += "#EXT-X-PLAYLIST-TYPE:EVENT\n";
    for (std::size_t i = from; i < view.segments.size(); ++i) {
        const Segment& segment = view.segments[i];
        // One date is enough: players count on from it by the segment lengths.
        if (i == from)
            out += "#EXT-X-PROGRAM-DATE-TIME:" + iso_time(view.clock_start_ms + segment.offset_ms) + "\n";
        char length[32];
        std::snprintf(length, sizeof length, "%.3f", segment.seconds);
        out += "#EXTINF:" + std::string(length) + ",\npieces/" + std::to_string(segment.seq) +
               ".ts" + query + "\n";
    }
    if (ended)
        out += "#EXT-X-ENDLIST\n";
    return out;
}

void write_broadcast_file(Service& s, const std::string& id, const std::string& name,
                          const json& value) {
    const std::string folder = broadcast_folder(s, id);
    PartFile part(work_name(folder, 0));
    if (part.error() != 0)
        throw std::runtime_error("Couldn't keep the broadcast's " + name);
    // dump throws on text that isn't valid UTF-8; nothing has been placed under the final name by
    // then.
    const std::string text = value.dump();
    part.write(text.data(), text.size(), "Couldn't keep the broadcast's " + name);
    if (auto error = part.place(folder + "/" + name, true, "Couldn't keep the broadcast's " + name))
        throw std::runtime_error("Couldn't keep the broadcast's " + name + ": " + error.message());
}

// A file that is missing and one that doesn't parse both give nullopt, so callers can't tell them
// apart.
std::optional<json> read_broadcast_file(Service& s, const std::string& id, const std::string& name) {
    std::ifstream in(broadcast_folder(s, id) + "/" + name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json value = parse_json(text);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace cloud

namespace cloud {

// The result is always an object, which may_watch and org_member need: json's value() throws on
// any other type.
nlohmann::json watch_options(const Broadcast& b) {
    if (b.watch.empty())
        return nlohmann::json::object();
    auto value = parse_json(b.watch);
    return value.is_object() ? value : nlohmann::json::object();
}

bool host_token_valid(const Broadcast& b, const std::string& token) {
    // An empty stored hash means no token can match. Only the digest is compared, as the token
    // itself isn't in the record.
    return !token.empty() && !b.host_token_hash.empty() && token.size() <= 200 &&
           crypto::equal(crypto::sha256_hex(token), b.host_token_hash);
}

bool org_member(Service& s, const json& options, const std::optional<std::string>& user_id) {
    const std::string org = options.value("orgId", "");
    // The membership is looked up on each call, and only when there is both an account and an
    // organization.
    return user_id && !org.empty() && OrgsStore(s.database()).member(org, *user_id).has_value();
}

bool may_watch(Service& s, const Broadcast& b, const std::string& pass, bool host,
               const std::optional<std::string>& user_id) {
    const auto options = watch_options(b);
    const std::string access = options.value("access", "anyone");
    if (access == "anyone" || host || (user_id && *user_id == b.user_id))
        return true;
    if (access == "signed-in" && user_id)
        return true;
    if (access == "org" && org_member(s, options, user_id))
        return true;
    // Viewers who fail the account checks can still get in with a pass, and for "invited" pages it
    // is the only way left here. Without a watch token passes are refused, as all such broadcasts
    // would share one signed text.
    return !b.watch_token.empty() && watch_pass_valid(s, b.watch_token, pass);
}

std::optional<std::int64_t> chat_open_until(const Broadcast& b, const WatchView& view) {
    if (view.phase != "ended")
        return std::nullopt;
    // The later of two ends counts: the recorded end plus the delay, or the end of the last
    // segment. If these are 1,060,000 and 1,062,000 ms, the chat closes at 1,662,000.
    std::int64_t ended = b.ended_at.value_or(0) + b.delay_minutes * 60'000;
    if (!view.segments.empty())
        ended = std::max(ended, view.clock_start_ms + view.segments.back().offset_ms +
                                    static_cast<std::int64_t>(view.segments.back().seconds * 1000));
    return ended + chat_open_after_ms;
}

} // namespace cloud

namespace cloud {

std::string watch_page_policy(const std::string& path, const std::string& query, std::string policy) {
    if (!path.starts_with("/w/") || !parse_query(query).contains("embed"))
        return policy;
    const std::string none = "frame-ancestors 'none'";
    // A policy without this exact directive is returned unchanged, so its wording must match the
    // one the pages are served with.
    const auto at = policy.find(none);
    if (at != std::string::npos)
        policy.replace(at, none.size(), "frame-ancestors *");
    return policy;
}

} // namespace cloud
