// Broadcasts relayed through the service: the signed-in owner makes one, uploads its stream as
// numbered pieces straight to signed storage addresses, and ends it with the last piece's number.
#include "broadcasts/broadcasts_store.hpp"
#include "broadcasts/relay_url.hpp"
#include "broadcasts/relays.hpp"
#include "broadcasts/schedule.hpp"
#include "broadcasts/watch.hpp"
#include "crypto.hpp"
#include "objects.hpp"
#include "routes/common.hpp"
#include "routes/orgs_common.hpp"
#include "routes/routes.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace cloud {

namespace {

namespace fs = std::filesystem;

// Checked in piece_address before an address is signed. put_piece doesn't check it again, because
// the size is part of the signature and can't be raised afterwards.
constexpr std::int64_t max_piece_bytes = 16 * 1024 * 1024;
// In seconds, like s.now(), so an upload address works for one hour.
constexpr std::int64_t address_lifetime = 3600;
constexpr std::int64_t max_delay_minutes = 60;
// Counted in bytes after trimming, so a title with accented or non-Latin letters reaches the limit
// with fewer characters.
constexpr std::size_t max_title = 200;
constexpr std::int64_t max_slow_seconds = 600;
// Scheduled videos that are over stay in the upcoming list this long.
constexpr std::int64_t scheduled_kept_ms = 30LL * 24 * 3600 * 1000;


// The service's clock counts seconds. started_at, ended_at and start_at are kept in milliseconds,
// but created_at and last_piece_at in seconds, so check the unit before comparing or storing any
// of them.
std::int64_t now_ms(Service& s) { return s.now() * 1000; }

// The first instant (epoch ms) of the calendar month, in UTC, that holds `now`.
std::int64_t month_start_ms(std::int64_t now) {
    std::time_t t = now;
    std::tm parts{};
    // gmtime_r and timegm both work in UTC; mktime would shift the result by the server's time
    // zone. For example, 1700000000 (14 November 2023, 22:13:20) gives 1698796800000, the start of
    // 1 November.
    gmtime_r(&t, &parts);
    parts.tm_mday = 1;
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
    return static_cast<std::int64_t>(timegm(&parts)) * 1000;
}

// The monthly allowance less what was streamed since the month began, never below 0: with 36000
// seconds allowed and 37000 used it gives 0, not -1000. The allowance comes back by itself when
// month_start_ms moves on.
std::int64_t left_seconds(Service& s, const User& user) {
    const std::int64_t used = BroadcastsStore(s.database())
                                  .streamed_seconds(user.id, month_start_ms(s.now()), now_ms(s));
    return std::max<std::int64_t>(0, s.config().broadcasts.monthly_seconds - used);
}

// Supplies the service's clock and idle limit to the shared function of the same name; `cloud::`
// is what reaches that one from inside this namespace. `b` is passed by reference, so callers
// carry on with the state the check leaves.
void end_if_idle(Service& s, Broadcast& b) {
    BroadcastsStore store(s.database());
    cloud::end_if_idle(store, b, s.now(), s.config().broadcasts.idle_seconds);
}

// Passes milliseconds, where end_if_idle above passes seconds.
void end_if_complete(Service& s, Broadcast& b) {
    BroadcastsStore store(s.database());
    cloud::end_if_complete(store, b, now_ms(s));
}

std::string watch_url(Context& ctx, const Broadcast& b) {
    return ctx.service.origin(ctx) + "/w/" + b.watch_token;
}

// The owner's view of a broadcast. Destinations are cut down to name, state and error, so their
// addresses and sealed keys never go out in an answer. `host_token` is passed only by the two
// handlers that have just made one.
json broadcast_json(Context& ctx, const Broadcast& b, const std::string& host_token = "") {
    auto& s = ctx.service;
    json destinations = json::array();
    // The field holds a JSON array as text, and parse throws on anything that isn't JSON. That is
    // why checked_destinations returns "[]" even when no destinations were given.
    for (const auto& d : json::parse(b.destinations))
        destinations.push_back({{"name", d.value("name", "")},
                                {"state", d.value("state", "waiting")},
                                {"error", d.contains("error") ? d["error"] : json(nullptr)}});
    auto ms = [](const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); };
    // Whole seconds, rounded up, and counted to now while the broadcast still runs. From 10000 ms
    // to 12001 ms is 2001 ms, so (2001 + 999) / 1000 charges 3 seconds. One that never started is
    // charged 0.
    std::int64_t charged = 0;
    if (b.started_at)
        charged = (b.ended_at.value_or(now_ms(s)) - *b.started_at + 999) / 1000;
    json out = {{"id", b.id},
                {"kind", b.kind},
                {"state", b.state},
                {"title", b.title},
                {"input", b.input},
                {"delayMinutes", b.delay_minutes},
                {"startAt", ms(b.start_at)},
                {"durationSeconds", ms(b.duration_seconds)},
                {"startedAt", ms(b.started_at)},
                {"endedAt", ms(b.ended_at)},
                {"lastSeq", ms(b.last_seq)},
                {"askedSeq", ms(b.asked_seq)},
                {"orgId", b.org_id.empty() ? json(nullptr) : json(b.org_id)},
                {"destinations", destinations},
                {"chargedSeconds", charged},
                {"failure", b.failure.empty() ? json(nullptr) : json(b.failure)},
                {"createdAt", b.created_at * 1000}};
    // Both tests are needed: delete_page sets the flag but leaves the token in the record.
    if (!b.watch_token.empty() && !b.page_deleted) {
        out["watchUrl"] = watch_url(ctx, b);
        // The host's address can only be given when its token is made: only its digest is kept.
        if (!host_token.empty())
            out["hostUrl"] = watch_url(ctx, b) + "?host=" + host_token;
    }
    return out;
}

// A malformed id, an unknown one and another user's broadcast all give the same 404, so the answer
// doesn't reveal which ids exist. The idle check runs before returning, so handlers decide on the
// state as it is now, not as it was last saved.
Broadcast own_broadcast(Context& ctx, const User& user) {
    std::string id = ctx.param("id");
    auto b = is_id(id) ? BroadcastsStore(ctx.service.database()).find(id) : std::nullopt;
    if (!b || b->user_id != user.id)
        throw ApiError(404, "broadcast_not_found", "That broadcast isn't there any more.");
    end_if_idle(ctx.service, *b);
    return *b;
}

void hours(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    const auto& settings = s.config().broadcasts;
    // Organizations' streaming time comes with organizations; none are offered yet.
    ctx.json_answer(200, {{"available", settings.available},
                          {"orgs", json::array()},
                          {"own",
                           {{"leftSeconds", left_seconds(s, user)},
                            {"destinations", settings.destinations}}},
                          {"destinations", settings.destinations}});
}

// Checks the destinations and seals their keys; the relays join server and key at send time.
std::string checked_destinations(Service& s, const json& body) {
    json out = json::array();
    // Leaving the field out is allowed and means no relays; the record then holds an empty list.
    if (!body.contains("destinations"))
        return out.dump();
    const json& list = body["destinations"];
    if (!list.is_array())
        throw ApiError(400, "bad_destinations", "The destinations aren't a list.");
    if (static_cast<std::int64_t>(list.size()) > s.config().broadcasts.destinations)
        throw ApiError(403, "too_many_destinations",
                       "A broadcast can go to at most " +
                           std::to_string(s.config().broadcasts.destinations) + " destinations.");
    for (const auto& d : list) {
        if (!d.is_object())
            throw ApiError(400, "bad_destinations", "A destination isn't a record.");
        const std::string name = trim(text_field(d, "name"));
        const std::string url = trim(text_field(d, "url"));
        const std::string key = trim(text_field(d, "key"));
        if (name.empty() || name.size() > 100)
            throw ApiError(400, "bad_destination", "Every destination needs a short name.");
        // Server and key are joined here only for the check. Trailing slashes are dropped first so
        // that exactly one separates them: "host/app//" with the key "abc" becomes "host/app/abc".
        // When the url is nothing but slashes, find_last_not_of gives npos, npos + 1 wraps to 0,
        // and only "/abc" is left to be judged.
        const std::string full = key.empty() ? url : url.substr(0, url.find_last_not_of('/') + 1) +
                                                         "/" + key;
        // The whole address is checked, key included, because that is what the relays will use; a
        // key could otherwise bring in something the url alone doesn't show.
        if (auto problem = relay_url_problem(full, s.config().broadcasts.private_relay_hosts))
            throw ApiError(400, "bad_destination", name + ": " + *problem);
        // The url is stored as given, apart from trimming, and the key only in sealed form. A
        // missing key stays an empty string, so a reader has to test for that before unsealing.
        out.push_back({{"name", name},
                       {"url", url},
                       {"key", key.empty() ? "" : crypto::seal(s.secret_key(), key)},
                       {"state", "waiting"}});
    }
    return out.dump();
}

// An "org" page names an organization its maker belongs to: no one can put another's name on a
// page, nor learn an organization's name from its id.
json own_watch_options(Service& s, const std::string& user_id, const json& given) {
    // The options are checked first, so the access and organization read below come from the
    // checked copy and not from the raw request.
    json options = checked_watch_options(given);
    if (options.value("access", "") == "org") {
        const std::string org = options.value("orgId", "");
        // An organization the user isn't in gets the same answer as a missing id.
        if (org.empty() || !OrgsStore(s.database()).member(org, user_id))
            throw ApiError(404, "org_not_found", "That organization isn't one of yours.");
    }
    return options;
}

// The new record is written once, after every check has passed, so a refused request leaves no
// half-made broadcast behind.
void create_broadcast(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    s.origin(ctx); // the watch address starts with it
    refuse_when_sharing_off(s, user.id);
    json body = ctx.body();
    if (!s.config().broadcasts.available)
        throw ApiError(403, "not_available", "Streaming through Velmora isn't available yet.");

    Broadcast b;
    b.id = crypto::random_id();
    b.user_id = user.id;
    b.kind = text_field(body, "kind");
    if (b.kind != "live" && b.kind != "video")
        throw ApiError(400, "bad_kind", "A broadcast is live or a video.");
    // A missing format means "ts", but one that is given and not known is refused, not replaced by
    // the default.
    b.input = body.contains("input") ? text_field(body, "input") : "ts";
    if (b.input != "ts" && b.input != "web-h264" && b.input != "web")
        throw ApiError(400, "bad_input", "The stream's format isn't one the service takes.");
    b.org_id = text_field(body, "orgId");
    // Any organization id is refused, so each record made here has an empty org_id.
    if (!b.org_id.empty())
        throw ApiError(404, "org_not_found", "That organization isn't one of yours.");
    // The two kinds read different fields: a live broadcast takes only a delay, while a video
    // takes a start, title, length and time zone. Fields of the other kind are ignored without an
    // error.
    if (b.kind == "live") {
        b.delay_minutes = integer_field(body, "delayMinutes").value_or(0);
        if (b.delay_minutes < 0 || b.delay_minutes > max_delay_minutes)
            throw ApiError(400, "bad_delay", "The delay is 0 to 60 minutes.");
    } else {
        b.start_at = integer_field(body, "startAt");
        if (!b.start_at)
            throw ApiError(400, "bad_start", "Say when the video goes out.");
        b.title = trim(text_field(body, "title"));
        if (b.title.size() > max_title)
            throw ApiError(400, "bad_title", "The title is too long.");
        b.duration_seconds = integer_field(body, "durationSeconds");
        if (b.duration_seconds && *b.duration_seconds < 0)
            throw ApiError(400, "bad_duration", "The video's length can't be negative.");
        // Cut to 64 bytes, where a title that is too long is refused.
        b.time_zone = text_field(body, "timeZone").substr(0, 64);
    }
    if (left_seconds(s, user) <= 0)
        throw ApiError(403, "no_time_left", "This month's streaming hours are used up.");
    b.destinations = checked_destinations(s, body);
    std::string host_token;
    // A `watch` that isn't an object is treated like a missing one: the page stays off and no
    // tokens are made.
    if (body.contains("watch") && body["watch"].is_object()) {
        b.watch = own_watch_options(s, user.id, body["watch"]).dump();
        b.watch_token = crypto::random_token(18);
        host_token = crypto::random_token(24);
        // The record gets only the digest, and the plain token goes on to broadcast_json for this
        // one answer. It can't be worked out again later; put_watch makes a new one instead.
        b.host_token_hash = crypto::sha256_hex(host_token);
    }
    b.state = "waiting";
    b.created_at = s.now();
    BroadcastsStore(s.database()).create(b);
    ctx.json_answer(200, {{"broadcast", broadcast_json(ctx, b, host_token)}});
}

void list_broadcasts(Context& ctx) {
    User user = ctx.user();
    json out = json::array();
    for (auto& b : BroadcastsStore(ctx.service.database()).of_user(user.id)) {
        // Ends idle broadcasts before they are listed, so the list shows the same state as asking
        // for one of them by id.
        end_if_idle(ctx.service, b);
        out.push_back(broadcast_json(ctx, b));
    }
    ctx.json_answer(200, {{"broadcasts", out}});
}

void get_broadcast(Context& ctx) {
    User user = ctx.user();
    Broadcast b = own_broadcast(ctx, user);
    ctx.json_answer(200, {{"broadcast", broadcast_json(ctx, b)}});
}

// The record is kept in each case. A waiting broadcast becomes cancelled and loses its stored
// files, while a live one becomes ended and keeps its pieces, which delete_page can remove later.
// In other states nothing changes, so a repeated request just answers the record.
void delete_broadcast(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    Broadcast b = own_broadcast(ctx, user);
    if (b.state == "waiting") {
        b.state = "cancelled";
        b.ended_at = now_ms(s);
        BroadcastsStore(s.database()).save(b);
        // The state is already saved, so a failure to remove files doesn't fail the request. A
        // folder that was never made isn't an error for remove_all either.
        std::error_code ignored;
        fs::remove_all(broadcast_folder(s, b.id), ignored);
    } else if (b.state == "live") {
        b.state = "ended";
        b.ended_at = now_ms(s);
        BroadcastsStore(s.database()).save(b);
    }
    ctx.json_answer(200, {{"broadcast", broadcast_json(ctx, b)}});
}

// Whether every piece of the video up to its last has arrived.
bool fully_uploaded(Service& s, const Broadcast& b) {
    // No last number yet means the upload is still open, and -1 means it ended without pieces;
    // neither counts as whole.
    if (!b.last_seq || *b.last_seq < 0)
        return false;
    // Pieces are numbered from 0, so a last number of 4 needs five of them: 5 > 4 passes and 4 > 4
    // doesn't. The count proves completeness only as long as pieces() lists each number once.
    return static_cast<std::int64_t>(BroadcastsStore(s.database()).pieces(b.id).size()) >
           *b.last_seq;
}

// The user's scheduled videos: those to come or playing, and those over in the last month, with
// whether each was uploaded whole; and whether the user wants mails about them.
void list_scheduled(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    BroadcastsStore store(s.database());
    json out = json::array();
    for (auto& b : store.of_user(user.id)) {
        if (b.kind != "video")
            continue;
        // created_at stands in when a finished video has no end time, and is multiplied because it
        // is in seconds. A video that ended 29 days ago is still listed; one that ended 31 days
        // ago isn't.
        if (!b.active() && b.ended_at.value_or(b.created_at * 1000) < now_ms(s) - scheduled_kept_ms)
            continue;
        json item = broadcast_json(ctx, b);
        item["uploaded"] = fully_uploaded(s, b);
        if (!b.watch.empty())
            item["watch"] = watch_options(b);
        out.push_back(item);
    }
    ctx.json_answer(200, {{"broadcasts", out}, {"emails", store.emails_on(user.id)}});
}

// A new start time, checked as when scheduling; a null start leaves it as it is.
void take_start(Context& ctx, Broadcast& b, const json& body) {
    if (!body.contains("startAt"))
        return;
    // Only a missing `startAt` leaves the time alone. When the field is there but integer_field
    // finds no number in it, the request is refused.
    auto start = integer_field(body, "startAt");
    if (!start)
        throw ApiError(400, "bad_start", "Choose a day and time.");
    const std::string problem = start_time_problem(*start, now_ms(ctx.service));
    if (!problem.empty())
        throw ApiError(400, "bad_start", problem);
    // Changes only the copy in memory; the caller has to save it.
    b.start_at = start;
}

// Changes a scheduled video's title or start time while it waits; its reminders go out again
// for the new time.
void change_broadcast(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    Broadcast b = own_broadcast(ctx, user);
    json body = ctx.body();
    // Once the video has left "waiting", neither its title nor its start can be changed here.
    if (b.kind != "video" || b.state != "waiting")
        throw ApiError(409, "not_waiting", "Only a scheduled video that hasn't started can change.");
    if (body.contains("title")) {
        b.title = trim(text_field(body, "title"));
        if (b.title.size() > max_title)
            throw ApiError(400, "bad_title", "The title is too long.");
    }
    // Kept because take_start overwrites the field. Comparing the two afterwards means that a new
    // title, or the same time sent again, doesn't make the reminders go out a second time.
    const auto before = b.start_at;
    take_start(ctx, b, body);
    BroadcastsStore store(s.database());
    store.save(b);
    if (b.start_at != before)
        store.reset_mails(b.id);
    ctx.json_answer(200, {{"broadcast", broadcast_json(ctx, b)}});
}

// Schedules a failed video again, when it was uploaded whole and never played, with destinations
// (and keys) given anew.
void retry_broadcast(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    Broadcast b = own_broadcast(ctx, user);
    json body = ctx.body();
    // started_at is what shows that a video played: one that failed partway has it set and can't
    // be sent again.
    if (b.kind != "video" || b.state != "failed" || b.started_at || !fully_uploaded(s, b))
        throw ApiError(409, "cannot_retry", "Only a failed video that was uploaded and never played can be sent again.");
    // take_start accepts a missing start, which suits an edit. A retry needs a new one, or the
    // video would go back to waiting for its old time.
    if (!body.contains("startAt"))
        throw ApiError(400, "bad_start", "Choose a day and time.");
    take_start(ctx, b, body);
    if (left_seconds(s, user) <= 0)
        throw ApiError(403, "no_time_left", "This month's streaming hours are used up.");
    // Built afresh from this request, so each destination is back at "waiting" with no earlier
    // error or progress. Leaving `destinations` out gives an empty list, not the previous one.
    b.destinations = checked_destinations(s, body);
    b.state = "waiting";
    // Without these two resets the record would be waiting and still report the old failure and
    // end time.
    b.failure.clear();
    b.ended_at.reset();
    BroadcastsStore store(s.database());
    store.save(b);
    store.reset_mails(b.id);
    ctx.json_answer(200, {{"broadcast", broadcast_json(ctx, b)}});
}

void put_emails(Context& ctx) {
    ctx.owner_only();
    User user = ctx.user();
    json body = ctx.body();
    // Only a JSON true or false is taken; 1 or "true" is refused. The get<bool> calls below rely
    // on this, since they throw on other types.
    if (!body.contains("on") || !body["on"].is_boolean())
        throw ApiError(400, "bad_emails", "Say whether the mails are on.");
    BroadcastsStore(ctx.service.database()).set_emails(user.id, body["on"].get<bool>());
    ctx.json_answer(200, {{"emails", body["on"].get<bool>()}});
}

// Past broadcasts whose watch pages are still up, newest first.
void list_pages(Context& ctx) {
    User user = ctx.user();
    json out = json::array();
    for (auto& b : BroadcastsStore(ctx.service.database()).of_user(user.id)) {
        end_if_idle(ctx.service, b);
        // The started_at test also protects the sort below, which reads startedAt as a number and
        // would throw on the null of a broadcast that never started.
        if (!b.active() && b.started_at && !b.watch_token.empty() && !b.page_deleted) {
            json page = broadcast_json(ctx, b);
            page["replayBytes"] = BroadcastsStore(ctx.service.database()).replay_bytes(b.id);
            out.push_back(page);
        }
    }
    // Being stable, the sort leaves broadcasts with the same start in the order of_user gave them.
    std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) {
        return a["startedAt"].get<std::int64_t>() > b["startedAt"].get<std::int64_t>();
    });
    ctx.json_answer(200, {{"broadcasts", out}});
}

// Takes a past broadcast's watch page down for good, with the pieces it played.
void delete_page(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    Broadcast b = own_broadcast(ctx, user);
    if (b.active())
        throw ApiError(409, "broadcast_active", "End the broadcast before deleting its page.");
    // Another window may have deleted it first: say so, rather than report a deletion that
    // didn't happen here.
    if (b.page_deleted || b.watch_token.empty())
        throw ApiError(404, "page_not_found", "That stream's page was already deleted.");
    // The flag is saved before the files go, so the page is already marked as deleted if removing
    // them fails. The token stays in the record, and readers have to look at the flag too.
    b.page_deleted = true;
    BroadcastsStore(s.database()).save(b);
    std::error_code ignored;
    fs::remove_all(broadcast_folder(s, b.id), ignored);
    ctx.no_content();
}

// Turns the watch page on (with its options; a new host token each time, answered once in
// `hostUrl`) or off (its address stops working; turning it on again makes a new one).
void put_watch(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    Broadcast b = own_broadcast(ctx, user);
    json body = ctx.body();
    if (!body.contains("watchOn") || !body["watchOn"].is_boolean())
        throw ApiError(400, "bad_watch", "Say whether the watch page is on.");
    std::string host_token;
    if (body["watchOn"].get<bool>()) {
        json options = own_watch_options(s, user.id, body);
        // Slow mode changes only when asked; otherwise it stays as the host's chat left it.
        if (body.contains("slow")) {
            auto slow = integer_field(body, "slow");
            if (!slow || *slow < 0 || *slow > max_slow_seconds)
                throw ApiError(400, "bad_slow", "Slow mode is 0 to 600 seconds.");
            options["slow"] = *slow;
        } else {
            // Read from the options still stored in `b`, so this has to happen before b.watch is
            // replaced below. Slow mode falls back to 0 when none was set.
            options["slow"] = watch_options(b).value("slow", 0);
        }
        b.watch = options.dump();
        // An existing token is kept, so addresses already handed out go on working when only the
        // options change. The host token just below is replaced each time, and its new digest
        // overwrites the one for the earlier host address.
        if (b.watch_token.empty())
            b.watch_token = crypto::random_token(18);
        host_token = crypto::random_token(24);
        b.host_token_hash = crypto::sha256_hex(host_token);
    } else {
        // All three are cleared together: get_watch takes `watchOn` from the options, and the
        // empty token is what makes the next switch-on choose a new address.
        b.watch.clear();
        b.watch_token.clear();
        b.host_token_hash.clear();
    }
    BroadcastsStore(s.database()).save(b);
    ctx.json_answer(200, {{"broadcast", broadcast_json(ctx, b, host_token)}});
}

void get_watch(Context& ctx) {
    User user = ctx.user();
    Broadcast b = own_broadcast(ctx, user);
    // The options are the base of the answer and the page's own fields are added to them. The
    // host's address can't be among them, as only its digest is stored.
    json out = watch_options(b);
    out["watchOn"] = !b.watch.empty();
    if (!b.watch_token.empty() && !b.page_deleted)
        out["watchUrl"] = ctx.service.origin(ctx) + "/w/" + b.watch_token;
    ctx.json_answer(200, out);
}

// The captions the watch page shows, in seconds from the stream's start.
void put_captions(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    Broadcast b = own_broadcast(ctx, user);
    json body = ctx.body();
    if (!body.contains("cues") || !body["cues"].is_array())
        throw ApiError(400, "bad_cues", "The captions aren't a list.");
    // Rebuilt with just the three known fields, so anything else in a cue is dropped. The file is
    // written after the loop, which means that one bad cue refuses the whole request and leaves
    // earlier captions as they were.
    json cues = json::array();
    for (const auto& c : body["cues"]) {
        // The order matters: each field is tested for presence and type before its value is read.
        // An end equal to the start is allowed.
        if (!c.is_object() || !c.contains("start") || !c["start"].is_number() ||
            !c.contains("end") || !c["end"].is_number() || !c.contains("text") ||
            !c["text"].is_string() || c["end"].get<double>() < c["start"].get<double>())
            throw ApiError(400, "bad_cues", "A caption needs a start, an end and its text.");
        cues.push_back({{"start", c["start"]}, {"end", c["end"]}, {"text", c["text"]}});
    }
    write_broadcast_file(s, b.id, "captions.json", cues);
    ctx.no_content();
}

// Used both to make an address and to check it, so the two can't disagree about the fields or
// their order. Each value that the upload address carries is covered: changing the number, size or
// expiry gives a different signature.
std::string piece_signature(Service& s, const std::string& id, std::int64_t seq,
                            std::int64_t bytes, std::int64_t expires) {
    return storage_signature(s, {"broadcast-piece", "PUT", id, std::to_string(seq),
                                 std::to_string(bytes), std::to_string(expires)});
}

// Hands out a signed address for one piece; the bytes themselves arrive through put_piece. The
// size has to be known beforehand because it becomes part of the signature.
void piece_address(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    Broadcast b = own_broadcast(ctx, user);
    json body = ctx.body();
    auto seq = integer_field(body, "seq");
    auto bytes = integer_field(body, "bytes");
    if (!seq || *seq < 0)
        throw ApiError(400, "bad_seq", "A piece's number is a whole number from 0.");
    if (!bytes || *bytes <= 0 || *bytes > max_piece_bytes)
        throw ApiError(400, "bad_piece_size", "A piece holds 1 byte to 16 MiB.");
    if (!b.active())
        throw ApiError(409, "broadcast_over", "That broadcast is over.");
    // Once the last number is known, earlier pieces that are still missing can get an address but
    // later ones can't.
    if (b.last_seq && *seq > *b.last_seq)
        throw ApiError(409, "after_last", "That broadcast ended before this piece.");
    // The relays take pieces in order: one far ahead of the slowest waits until it catches up.
    const json destinations = json::parse(b.destinations);
    if (!destinations.empty()) {
        // Only destinations still in play count, and one that has sent nothing counts as -1. With
        // two at 10 and 7, the highest piece allowed is 7 + relay_window_pieces. If all have
        // failed or ended, INT64_MAX remains and the limit is skipped, which also keeps the
        // addition from overflowing.
        std::int64_t slowest = INT64_MAX;
        for (const auto& d : destinations)
            if (d.value("state", "") != "failed" && d.value("state", "") != "ended")
                slowest = std::min(slowest, d.value("sent", std::int64_t{-1}));
        if (slowest != INT64_MAX && *seq > slowest + relay_window_pieces)
            throw ApiError(409, "past_end",
                           "That piece is too far ahead of the relays. Send it again shortly.");
    }
    // Holds the highest number asked for so far. Asking again for an earlier piece, for instance
    // to repeat an upload, neither lowers it nor writes to the store.
    if (!b.asked_seq || *seq > *b.asked_seq) {
        b.asked_seq = *seq;
        BroadcastsStore(s.database()).save(b);
    }
    const std::int64_t expires = s.now() + address_lifetime;
    ctx.json_answer(200, {{"url", s.origin(ctx) + "/v1/storage/broadcasts/" + b.id + "/" +
                                      std::to_string(*seq) + "?bytes=" + std::to_string(*bytes) +
                                      "&expires=" + std::to_string(expires) + "&signature=" +
                                      piece_signature(s, b.id, *seq, *bytes, expires)}});
}

void end_broadcast(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    Broadcast b = own_broadcast(ctx, user);
    auto last = integer_field(ctx.body(), "lastSeq");
    // -1 is allowed because pieces count from 0: it says the stream ended before its first piece.
    if (!last || *last < -1)
        throw ApiError(400, "bad_seq", "Say the last piece's number (-1 for none).");
    // For a broadcast that is already over, the number is ignored and the record answered as it
    // stands, so repeating the call changes nothing.
    if (b.active()) {
        b.last_seq = *last;
        BroadcastsStore(s.database()).save(b);
        // Pieces may still be on their way when the end is announced. The check therefore runs
        // here, for when all have arrived, and again in PieceSink::finish, for when the last one
        // comes later.
        end_if_complete(s, b);
    }
    ctx.json_answer(200, {{"broadcast", broadcast_json(ctx, b)}});
}

// A piece's bytes, written to a file of their own and put in place when whole and synced.
class PieceSink : public BodySink {
  public:
    // `b` is moved from, so the file's name is built from broadcast_.id. Members are initialised
    // in the order they are declared, not the order of this list, so broadcast_ has to stay
    // declared before part_.
    PieceSink(Service& s, Broadcast b, std::int64_t seq, std::int64_t bytes)
        : service_(s), broadcast_(std::move(b)), seq_(seq), bytes_(bytes),
          part_(work_name(broadcast_folder(s, broadcast_.id), seq)) {
        if (part_.error() != 0)
            throw std::runtime_error("Couldn't store a piece: " + std::string(std::strerror(part_.error())));
    }

    void write(const char* data, std::size_t size) override {
        // Tested before writing, so the file never grows past the signed size: with 100 bytes
        // agreed and 90 written, a chunk of 11 is refused before any of it is stored.
        if (part_.written() + static_cast<std::int64_t>(size) > bytes_)
            throw ApiError(400, "bad_piece_size", "That piece isn't the size that was asked for.");
        part_.write(data, size, "Couldn't store a piece");
    }

    void finish(Context& ctx) override {
        // write() has ruled out too many bytes, so this catches a body that stopped short.
        if (part_.written() != bytes_)
            throw ApiError(400, "bad_piece_size", "That piece isn't the size that was asked for.");
        // The file is put in place before the piece is recorded, so a recorded piece has its file
        // behind it. In the other order, a failed rename would leave a record with nothing to
        // read.
        if (auto renamed = part_.place(broadcast_piece_path(service_, broadcast_.id, seq_), true, "Couldn't store a piece"))
            throw std::runtime_error("Couldn't store a piece: " + renamed.message());
        BroadcastsStore store(service_.database());
        store.add_piece(broadcast_.id, seq_, bytes_, service_.now());
        // The record as it is now: another piece or the end may have come meanwhile.
        Broadcast b = store.find(broadcast_.id).value_or(broadcast_);
        // In seconds, unlike started_at below.
        b.last_piece_at = service_.now();
        // A scheduled video waits for its time however early its pieces come.
        if (b.state == "waiting" && b.kind == "live") {
            // The first piece starts a live broadcast, and with it the time that is charged. Later
            // pieces find the state already changed, so the start is set once.
            b.state = "live";
            b.started_at = now_ms(service_);
        }
        store.save(b);
        // Runs after add_piece and save, so that this piece is counted. It is what ends a
        // broadcast whose last number was given before its last piece arrived.
        end_if_complete(service_, b);
        ctx.response.result(http::status::ok);
        ctx.response.set(http::field::cache_control, "no-store");
        ctx.response.body().clear();
    }

  private:
    Service& service_;
    Broadcast broadcast_;
    std::int64_t seq_;
    std::int64_t bytes_;
    PartFile part_;
};

// There is no signed-in user here: the signature made by piece_address is what permits the upload.
// All these checks run before the sink exists, so a refused request creates no file.
std::unique_ptr<BodySink> put_piece(Context& ctx) {
    auto& s = ctx.service;
    std::string id = ctx.param("id");
    auto seq = whole_number(ctx.param("seq"));
    auto bytes = whole_number(ctx.query_value("bytes").value_or(""));
    auto expires = whole_number(ctx.query_value("expires").value_or(""));
    std::string signature = ctx.query_value("signature").value_or("");
    // The tests for missing values come first, so the values are only read when all are there.
    // Expiry is looked at afterwards, which means that only an address with a valid signature is
    // told it has expired.
    if (!is_id(id) || !seq || !bytes || !expires ||
        !crypto::equal(signature, piece_signature(s, id, *seq, *bytes, *expires)))
        throw ApiError(403, "bad_signature", "That piece address isn't valid.");
    if (*expires < s.now())
        throw ApiError(403, "address_expired", "That piece address has expired. Ask for a new one.");
    // Looked up again because an address lives for an hour and the broadcast may have ended since
    // it was handed out.
    auto b = BroadcastsStore(s.database()).find(id);
    if (!b)
        throw ApiError(404, "broadcast_not_found", "That broadcast isn't there any more.");
    end_if_idle(s, *b);
    if (!b->active())
        throw ApiError(409, "broadcast_over", "That broadcast is over.");
    // A body sent without a declared length, such as a chunked one, is refused, so a wrong size
    // can be turned away before any bytes are read.
    auto length = ctx.request.find(http::field::content_length);
    if (length == ctx.request.end())
        throw ApiError(411, "length_required", "Send the piece with its length.");
    // A length that can't be read as a whole number gives an empty result, which never equals the
    // expected size and so is refused here too.
    if (whole_number(std::string(length->value())) != *bytes)
        throw ApiError(400, "bad_piece_size", "That piece isn't the size that was asked for.");
    return std::make_unique<PieceSink>(s, *b, *seq, *bytes);
}

} // namespace

// Fixed paths such as "hours" and "emails" would also fit {id}, so they are added ahead of the
// {id} routes with the same method. Keep that order when adding another.
void add_broadcasts_routes(Router& router) {
    router.add("GET", "/v1/broadcasts/hours", hours);
    router.add("GET", "/v1/broadcasts/pages", list_pages);
    router.add("GET", "/v1/broadcasts/scheduled", list_scheduled);
    router.add("PUT", "/v1/broadcasts/emails", put_emails);
    router.add("PUT", "/v1/broadcasts/{id}", change_broadcast);
    router.add("POST", "/v1/broadcasts/{id}/retry", retry_broadcast);
    router.add("POST", "/v1/broadcasts", create_broadcast);
    router.add("GET", "/v1/broadcasts", list_broadcasts);
    router.add("GET", "/v1/broadcasts/{id}", get_broadcast);
    router.add("DELETE", "/v1/broadcasts/{id}", delete_broadcast);
    router.add("POST", "/v1/broadcasts/{id}/pieces", piece_address);
    router.add("POST", "/v1/broadcasts/{id}/end", end_broadcast);
    router.add("DELETE", "/v1/broadcasts/{id}/page", delete_page);
    router.add("PUT", "/v1/broadcasts/{id}/watch", put_watch);
    router.add("GET", "/v1/broadcasts/{id}/watch", get_watch);
    router.add("PUT", "/v1/broadcasts/{id}/captions", put_captions, 8 * 1024 * 1024);
    // Added as a stream so that the sink takes the body chunk by chunk, and a piece of up to 16
    // MiB isn't held in memory whole. The path has to match the address that piece_address puts
    // together.
    router.add_stream("PUT", "/v1/storage/broadcasts/{id}/{seq}", put_piece);
}

} // namespace cloud
