// A broadcast's public watch page: its record, viewer passes, the HLS playlist and its segments,
// captions and the chat's history. The page is reached by its watch token; everything but the
// record of a page anyone may watch asks for a pass, the host's token or the right account.
#include "broadcasts/chat.hpp"
#include "broadcasts/watch.hpp"
#include "crypto.hpp"
#include "orgs_store.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"

#include <charconv>

namespace cloud {

namespace {

constexpr std::int64_t code_tries = 5;

// Service::now counts seconds, while the watch view and pass expiries take milliseconds:
// 1700000000 becomes 1700000000000.
std::int64_t now_ms(Service& s) { return s.now() * 1000; }

// Turns away tokens outside 16 to 64 characters of the URL-safe base64 alphabet, so text that
// can't be a token costs no database lookup.
bool plausible_watch_token(const std::string& token) {
    return token.size() >= 16 && token.size() <= 64 &&
           token.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
               std::string::npos;
}

// The broadcast of the path's watch token; 404 when there is none or its page is off or deleted.
Broadcast watched(Context& ctx) {
    const std::string token = ctx.param("token");
    auto b = plausible_watch_token(token)
                 ? BroadcastsStore(ctx.service.database()).find_by_watch_token(token)
                 : std::nullopt;
    if (!b || b->page_deleted || b->watch.empty())
        throw ApiError(404, "not_found", "This stream isn't available.");
    BroadcastsStore store(ctx.service.database());
    // Every handler here gets its broadcast through watched, so each request that finds a page
    // runs this idle check before the record is used.
    end_if_idle(store, *b, ctx.service.now(), ctx.service.config().broadcasts.idle_seconds);
    return *b;
}

std::optional<std::string> signed_in(Context& ctx) {
    if (auto auth = ctx.maybe_auth())
        return auth->user_id;
    return std::nullopt;
}

// A missing "p" or "host" goes in as empty text. segment_query writes these same two names into
// segment addresses, so a rename must be made in both places.
bool allowed(Context& ctx, const Broadcast& b) {
    return may_watch(ctx.service, b, ctx.query_value("p").value_or(""),
                     host_token_valid(b, ctx.query_value("host").value_or("")), signed_in(ctx));
}

// Answers 404 through watched first, then 403. watch_record doesn't use it, because it answers a
// refused viewer with 200 and what the page needs to ask for a pass.
Broadcast watchable(Context& ctx) {
    Broadcast b = watched(ctx);
    if (!allowed(ctx, b))
        throw ApiError(403, "pass_required", "Only invited viewers can watch this.");
    return b;
}

void watch_record(Context& ctx) {
    Broadcast b = watched(ctx);
    const auto options = watch_options(b);
    if (!allowed(ctx, b)) {
        const std::string access = options.value("access", "anyone");
        // Stays null unless access is "org" and the organization is found.
        json org_name = nullptr;
        if (access == "org")
            if (auto org = OrgsStore(ctx.service.database()).find(options.value("orgId", "")))
                org_name = org->name;
        ctx.json_answer(200, {{"allowed", false},
                              {"title", b.title},
                              {"access", access},
                              {"orgName", org_name}});
        return;
    }
    const auto view = watch_view(ctx.service, b, now_ms(ctx.service));
    const auto until = chat_open_until(b, view);
    const bool rewind = options.value("rewind", false);
    // A video with a set start uses that time; otherwise a started stream uses the view's clock
    // start, and one that hasn't started gives null. "startedAt" below is the stored start itself,
    // so the two can differ.
    json start_at = b.kind == "video" && b.start_at ? json(*b.start_at)
                    : b.started_at                  ? json(view.clock_start_ms)
                                                    : json(nullptr);
    ctx.json_answer(200, {{"allowed", true},
                          {"title", b.title},
                          {"kind", b.kind},
                          {"phase", view.phase},
                          {"startAt", start_at},
                          {"startedAt", b.started_at ? json(*b.started_at) : json(nullptr)},
                          {"rewind", rewind},
                          {"chat", {{"mode", options.value("chatMode", "anyone")}}},
                          {"chatOpenUntil", until ? json(*until) : json(nullptr)},
                          {"delaySeconds", b.delay_minutes * 60},
                          {"hasPieces", view.total > 0},
                          {"replayKept", rewind}});
}

// Checks nothing itself: request_pass must have settled that the viewer may watch before calling
// it.
void grant(Context& ctx, const Broadcast& b) {
    ctx.json_answer(200, {{"pass", make_watch_pass(ctx.service, b.watch_token,
                                                   now_ms(ctx.service) + watch_pass_lifetime_ms)}});
}

// Sending and taking a code must name the same purpose. With the watch token in it, a code mailed
// for one stream doesn't work for another.
std::string code_purpose(const Broadcast& b) { return "watch-pass:" + b.watch_token; }

[[noreturn]] void not_invited() {
    throw ApiError(403, "not_invited",
                   "This email isn't on the list. Check that it's the address your invite was "
                   "sent to.");
}

// Compares whole strings exactly, so callers pass the email in lower case, as checked_email and
// lower give it. An absent list invites nobody, and entries that aren't text are skipped.
bool invited(const json& options, const std::string& email) {
    for (const auto& e : options.value("invites", json::array()))
        if (e.is_string() && e.get<std::string>() == email)
            return true;
    return false;
}

void send_code(Context& ctx, const Broadcast& b, const std::string& email) {
    send_watch_code(ctx.service, email, code_purpose(b),
                    b.title.empty() ? "a stream you're invited to" : "“" + b.title + "”",
                    "watch-pass");
}

// The ways to a pass are tried in order: host token, open stream or owner; then an access code;
// then an email; then the signed-in account. A body with "accessCode" is settled by that alone and
// doesn't fall through to the email or account.
void request_pass(Context& ctx) {
    auto& s = ctx.service;
    Broadcast b = watched(ctx);
    json body = ctx.body();
    const auto options = watch_options(b);
    const std::string access = options.value("access", "anyone");
    const auto user = signed_in(ctx);

    if (host_token_valid(b, text_field(body, "host")) || access == "anyone" ||
        (user && *user == b.user_id))
        return grant(ctx, b);
    if (body.contains("accessCode")) {
        const Limits& l = s.config().limits;
        // Both limits come before the code is looked at, so guesses are bounded per address over
        // 10 minutes and per stream over an hour, even when they come from many addresses.
        s.limit("access-code-from:" + ctx.remote, l.access_code_tries_per_address, 600,
                "Too many tries at access codes from here. Wait a few minutes, then try again.");
        s.limit("watch-code:" + b.watch_token, l.access_code_tries_per_link, 3600,
                "Too many tries at this stream's access code. Try again later.");
        const std::string code = trim(text_field(body, "accessCode"));
        const auto kept = options.value("code", json(nullptr));
        // A stream not for invited viewers, an empty entry, no kept code and a wrong code share
        // one answer. is_string must come before get<std::string>, which throws on null.
        if (access != "invited" || code.empty() || !kept.is_string() ||
            !crypto::equal(code, kept.get<std::string>()))
            throw ApiError(403, "bad_code", "That access code doesn't work for this stream.");
        return grant(ctx, b);
    }
    if (body.contains("email")) {
        if (access != "invited")
            throw ApiError(403, "pass_required", "This stream isn't for invited viewers.");
        const std::string email = checked_email(text_field(body, "email"));
        // Checked on both steps, so an address taken off the list after its code was mailed is
        // refused even with the right code.
        if (!invited(options, email))
            not_invited();
        // Without "code" the request mails one and answers "sent"; with it, even as empty text,
        // the code is judged and counts as a try.
        if (!body.contains("code")) {
            send_code(ctx, b, email);
            return ctx.json_answer(200, {{"sent", true}});
        }
        take_email_code(s, email, code_purpose(b), text_field(body, "code"), code_tries);
        return grant(ctx, b);
    }
    if (access == "signed-in") {
        if (user)
            return grant(ctx, b);
        throw ApiError(403, "sign_in_required", "This stream is for signed-in Velmora accounts.");
    }
    if (access == "org") {
        if (!user)
            throw ApiError(403, "sign_in_required",
                           "This stream is for the members of an organization. Sign in to watch.");
        if (org_member(s, options, user))
            return grant(ctx, b);
        throw ApiError(403, "not_member",
                       "The account you're signed in with isn't a member of the organization.");
    }
    // An account whose own address is on the list needs no mailed code.
    if (user) {
        auto account = s.store().user_by_id(*user);
        // Only a confirmed address proves an invite.
        if (account && account->email_verified && invited(options, lower(account->email)))
            return grant(ctx, b);
    }
    throw ApiError(403, "pass_required", "Only invited viewers can watch this.");
}

// The query each segment address carries: the viewer's pass, or the host's token.
std::string segment_query(Context& ctx) {
    // A pass wins over a host token, and an empty value counts as absent. Players fetch segments
    // as separate requests that go through watchable, so without this query a viewer relying on a
    // pass would be refused there.
    if (auto pass = ctx.query_value("p"); pass && !pass->empty())
        return "?p=" + url_encode(*pass);
    if (auto host = ctx.query_value("host"); host && !host->empty())
        return "?host=" + url_encode(*host);
    return "";
}

void playlist(Context& ctx) {
    Broadcast b = watchable(ctx);
    const auto view = watch_view(ctx.service, b, now_ms(ctx.service));
    // A waiting stream that already has pieces still gets its playlist.
    if (view.phase == "waiting" && view.segments.empty())
        throw ApiError(404, "not_started", "This stream hasn't started yet.");
    ctx.response.result(http::status::ok);
    ctx.response.set(http::field::content_type, "application/vnd.apple.mpegurl");
    // The list changes as pieces appear and its addresses can carry this viewer's pass, so it
    // mustn't be stored by caches.
    ctx.response.set(http::field::cache_control, "no-store");
    ctx.response.body() = hls_playlist(view, watch_options(b).value("rewind", false), segment_query(ctx));
}

void segment(Context& ctx) {
    Broadcast b = watchable(ctx);
    const std::string file = ctx.param("file");
    // Stays -1 when from_chars stores nothing, which the seq < 0 test then catches. "12.ts" gives
    // 12; ".ts" and a number too big for 64 bits keep -1 and end in 404, as does "-3.ts". "12x.ts"
    // fails because parsing stops before the dot.
    std::int64_t seq = -1;
    const auto dot = file.find('.');
    if (dot == std::string::npos || file.substr(dot) != ".ts" ||
        std::from_chars(file.data(), file.data() + dot, seq).ptr != file.data() + dot || seq < 0)
        throw ApiError(404, "not_found", "There's nothing at that address.");
    // Only what the playlist reveals: a delayed stream's newest pieces stay hidden.
    const auto view = watch_view(ctx.service, b, now_ms(ctx.service));
    const bool shown = std::any_of(view.segments.begin(), view.segments.end(),
                                   [&](const Segment& s) { return s.seq == seq; });
    if (!shown)
        throw ApiError(404, "not_found", "There's nothing at that address.");
    ctx.send_file(broadcast_piece_path(ctx.service, b.id, seq), "video/mp2t");
    ctx.response.set(http::field::cache_control, "private, max-age=86400");
}

void captions(Context& ctx) {
    Broadcast b = watchable(ctx);
    auto kept = read_broadcast_file(ctx.service, b.id, "captions.json");
    if (!kept)
        throw ApiError(404, "no_captions", "This stream has no captions.");
    ctx.json_answer(200, {{"cues", *kept}});
}

void chat_history(Context& ctx) {
    Broadcast b = watchable(ctx);
    ctx.json_answer(200, {{"messages", chat::history(ctx.service, b.id)}});
}

} // namespace

// The names in braces are what the handlers read with ctx.param, so "token" and "file" must match
// there.
void add_broadcasts_watch_routes(Router& router) {
    router.add("GET", "/v1/watch/{token}", watch_record);
    router.add("POST", "/v1/watch/{token}/pass", request_pass);
    router.add("GET", "/v1/watch/{token}/playlist.m3u8", playlist);
    router.add("GET", "/v1/watch/{token}/pieces/{file}", segment);
    router.add("GET", "/v1/watch/{token}/captions", captions);
    router.add("GET", "/v1/watch/{token}/chat/history", chat_history);
}

} // namespace cloud
