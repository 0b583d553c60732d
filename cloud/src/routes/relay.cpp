// Multi-device session rooms: a signed-in host opens one and gets its socket address with a host
// key; anyone with the room id may ask for the ICE servers and join as a guest.
#include "crypto.hpp"
#include "relay/rooms.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"
#include "service.hpp"

#include <algorithm>

namespace cloud {
namespace relay {

bool valid_room_id(std::string_view room) {
    // open_room's 22-character ids fall well inside this range. find_room runs this test first, so
    // a malformed id never costs a database query.
    return room.size() >= 16 && room.size() <= 64 &&
           std::all_of(room.begin(), room.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == '_' || c == '-';
           });
}

namespace {

constexpr std::string_view relay_prefix = "/v1/relay/";

struct Room {
    std::string key_hash;
};

std::optional<Room> find_room(Service& service, const std::string& room) {
    if (!valid_room_id(room))
        return std::nullopt;
    // A null expiry marks a room in use, which can't lapse. A room whose expiry equals the current
    // time already counts as gone, which agrees with the <= in open_room's cleanup.
    auto rows = service.database().query(
        "SELECT key_hash FROM relay_rooms WHERE id = $1 AND (expires_at IS NULL OR expires_at > $2)",
        {room, service.now()});
    if (rows.empty())
        return std::nullopt;
    return Room{rows.front().text("key_hash")};
}

ApiError no_room() {
    return ApiError(404, "not_found", "That session has ended or never existed.");
}

void open_room(Context& ctx) {
    const User user = ctx.user();
    ctx.owner_only();
    Service& service = ctx.service;
    const std::int64_t now = service.now();
    // Forgotten rooms go as new ones come, so the table holds only what may still be used.
    service.database().query("DELETE FROM relay_rooms WHERE expires_at IS NOT NULL AND expires_at <= $1",
                             {now});
    const std::string room = crypto::random_token(16); // 22 characters
    const std::string key = crypto::random_token(16);  // 128 bits
    // Only the key's SHA-256 is stored, so the answer below is the one chance to hand the key out.
    // The room starts with an expiry, so one that nobody connects to lapses by itself after
    // room_lifetime.
    service.database().query(
        "INSERT INTO relay_rooms (id, key_hash, user_id, created_at, expires_at) "
        "VALUES ($1, $2, $3, $4, $5)",
        {room, crypto::sha256_hex(key), user.id, now, now + room_lifetime});
    ctx.json_answer(200, {{"room", room},
                          {"url", socket_origin(service.origin(ctx)) + std::string(relay_prefix) +
                                      room + "?key=" + key}});
}

void ice_servers(Context& ctx) {
    Service& service = ctx.service;
    if (!find_room(service, ctx.param("room")))
        throw no_room();
    const Config& config = service.config();
    // The same text serves as the user name and as the message that is signed: at time 1000 with a
    // ttl of 600, both are "1600".
    const std::string expiry = std::to_string(service.now() + config.ice_ttl);
    json servers = json::array();
    for (const IceServer& server : config.ice_servers) {
        json entry = {{"urls", server.urls}};
        if (!server.secret.empty()) {
            // Time-limited TURN credentials: the user is the expiry, the password its HMAC
            // under the secret the TURN server shares.
            entry["username"] = expiry;
            entry["credential"] = crypto::hmac_sha1_base64(server.secret, expiry);
        } else if (!server.username.empty()) {
            entry["username"] = server.username;
            entry["credential"] = server.credential;
        }
        // A server with neither a secret nor a user name is listed with its urls alone.
        servers.push_back(std::move(entry));
    }
    // The answer may carry credentials, so it mustn't be kept by a cache.
    ctx.response.set(http::field::cache_control, "no-store");
    ctx.json_answer(200, {{"iceServers", servers}, {"ttl", config.ice_ttl}});
}

} // namespace

bool is_relay_path(std::string_view target) {
    // The prefix ends in a slash, so "/v1/relay" itself doesn't match, while anything below it
    // does, the /ice route included.
    return target.starts_with(relay_prefix);
}

// Judges a socket's request target before it joins a room. Refusals come back in the Admission's
// status, error and message and aren't thrown. The target must start with relay_prefix, as
// is_relay_path tests, because the prefix is cut off by length alone.
Admission admit(Service& service, std::string_view target) {
    Admission a;
    auto refuse = [&](unsigned status, const char* error, const char* message) {
        a.status = status;
        a.error = error;
        a.message = message;
        return a;
    };
    // Without a question mark, mark is npos and substr takes the whole target as the path.
    // "/v1/relay/AbCdEfGhIjKlMnOp?peer=p1&bytes=1" gives the room AbCdEfGhIjKlMnOp, the peer p1
    // and bytes set.
    const auto mark = target.find('?');
    const std::string path(target.substr(0, mark));
    const auto query =
        parse_query(mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1));
    a.room = path.substr(relay_prefix.size());
    auto room = find_room(service, a.room);
    if (!room)
        return refuse(404, "not_found", "That session has ended or never existed.");
    auto value = [&](const char* name) {
        auto found = query.find(name);
        return found == query.end() ? std::string() : found->second;
    };
    a.peer = value("peer");
    const std::string key = value("key");
    // A missing or wrong key isn't refused here: the caller just goes on as a guest, under the
    // guest rules for the peer id below.
    a.host = !key.empty() && crypto::equal(crypto::sha256_hex(key), room->key_hash);
    // "host" names the host in every message, so no guest may take it.
    if (!valid_peer_id(a.peer) || (!a.host && a.peer == "host"))
        return refuse(400, "bad_peer", "The device's id is missing or isn't one.");
    a.bytes = value("bytes") == "1";
    return a;
}

void room_in_use(Service& service, const std::string& room) {
    // With no expiry, the room passes find_room for as long as it is used and the cleanup in
    // open_room leaves it alone.
    service.database().query("UPDATE relay_rooms SET expires_at = NULL WHERE id = $1", {room});
}

void room_left(Service& service, const std::string& room) {
    // The full lifetime starts again from now, so people who dropped out can come back to the same
    // room until it runs out.
    service.database().query("UPDATE relay_rooms SET expires_at = $2 WHERE id = $1",
                             {room, service.now() + room_lifetime});
}

} // namespace relay

void add_relay_routes(Router& router) {
    router.add("POST", "/v1/relay", relay::open_room);
    router.add("POST", "/v1/relay/{room}/ice", relay::ice_servers);
}

} // namespace cloud
