/*
 * Runs the chat beside a broadcast's watch page. admit turns a connection's upgrade request into
 * an Admission, or a refusal with a status; an admitted socket then goes through Rooms: join,
 * heard for each text it sends, and leave. Rooms live in memory under one lock, are filled from
 * chat.json and the stored watch options at the first join, and vanish with their last member.
 * Messages and mutes are therefore written back after each change, while the slow mode's times are
 * forgotten with the room. history reads the same file without needing a room.
 */
#include "broadcasts/chat.hpp"

#include "broadcasts/broadcasts_store.hpp"
#include "broadcasts/watch.hpp"
#include "crypto.hpp"
#include "http/api.hpp"
#include "service.hpp"
#include "store.hpp"

namespace cloud::chat {

namespace {

using nlohmann::json;
constexpr std::string_view prefix = "/v1/watch/";
constexpr std::string_view suffix = "/chat";

// The service's clock counts seconds; message times and the chat's closing time are compared and
// sent in milliseconds.
std::int64_t now_ms(Service& s) { return s.now() * 1000; }

constexpr const char* token_characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

bool valid_token(std::string_view token) {
    return token.size() >= 16 && token.size() <= 64 &&
           token.find_first_not_of(token_characters) == std::string_view::npos;
}

// Cuts the query off first, then the fixed parts: "/v1/watch/abc/chat?name=Al" gives "abc". The
// result is empty for other paths and isn't checked here; valid_token does that.
std::string token_of(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    if (!path.starts_with(prefix) || !path.ends_with(suffix))
        return {};
    return std::string(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

// The member's id: from the account when signed in, else from the id the page keeps (hashed with
// the service key, so that the id others see can't be typed in to speak as its owner). Pages
// without storage all say "anonymous-viewer": each of those gets an id of its own.
std::string member_id(Service& s, const std::string& token, const std::string& peer,
                      const std::optional<std::string>& user) {
    // The watch token is part of what is hashed, so one person has different ids in different
    // streams. The "user:" and "peer:" labels keep an account's id and an equal text sent by a
    // page from giving the same hash.
    auto hashed = [&](const std::string& what) {
        return crypto::hmac_sha256_hex(s.secret_key(), "chat-member\n" + token + "\n" + what)
            .substr(0, 20);
    };
    // The id depends on the account alone, so a mute or a slow mode wait follows the user across
    // tabs and devices.
    if (user)
        return "u" + hashed("user:" + *user);
    const bool kept = peer.size() >= 8 && peer.size() <= 64 && peer != "anonymous-viewer" &&
                      peer.find_first_not_of(token_characters) == std::string::npos;
    if (kept)
        return "g" + hashed("peer:" + peer);
    return "g" + crypto::random_token(12);
}

// Starts from an array, so that a room without messages gives [] and not null.
json message_list(const std::deque<json>& messages) {
    json out = json::array();
    for (const auto& m : messages)
        out.push_back(m);
    return out;
}

} // namespace

// Counts characters in UTF-8 by skipping continuation bytes, those of the form 10xxxxxx: "é" is
// two bytes but counts as one.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Line breaks and tabs become spaces and other control characters are dropped, so the result is
// one line. Those spaces aren't counted against the limit: "a\nbcd" with a limit of 3 gives "a
// bc".
std::string clean_line(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (c < 0x20 || c == 0x7F) {
            if (c == '\n' || c == '\t')
                out += ' ';
        } else {
            // The limit is tested only where a character begins, so a character of several bytes
            // is kept whole or left out whole, never cut in the middle.
            if ((c & 0xC0) != 0x80) {
                if (count == limit)
                    break;
                ++count;
            }
            out += static_cast<char>(c);
        }
    }
    // Trimming comes after counting, so leading spaces use up the limit: "  abc" with a limit of 3
    // is first cut to "  a" and then becomes "a". A text of spaces alone gives an empty string.
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Looks at the shape of the path only. A malformed token still counts as a chat path, and admit
// then answers it with 404.
bool is_chat_path(std::string_view target) {
    return !token_of(target).empty();
}

// The order matters: the broadcast must exist before the right to watch can be judged, and that
// comes before telling whether the chat is closed, so only those who may watch learn it.
// `broadcast` is filled in after the last refusal.
Admission admit(Service& service, const boost::beast::http::request_header<>& upgrade) {
    Admission a;
    auto refuse = [&](unsigned status, const char* error, const char* message) {
        a.status = status;
        a.error = error;
        a.message = message;
        return a;
    };
    const std::string_view target(upgrade.target().data(), upgrade.target().size());
    const std::string token = token_of(target);
    const auto mark = target.find('?');
    const auto query =
        parse_query(mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1));
    // A parameter that is missing reads the same as an empty one.
    auto value = [&](const char* name) {
        auto found = query.find(name);
        return found == query.end() ? std::string() : found->second;
    };
    if (!valid_token(token))
        return refuse(404, "not_found", "This stream isn't available.");
    auto b = BroadcastsStore(service.database()).find_by_watch_token(token);
    // A malformed token, an unknown one, a deleted page and a page that is off get the same
    // answer, so a stranger can't tell them apart.
    if (!b || b->page_deleted || b->watch.empty())
        return refuse(404, "not_found", "This stream isn't available.");

    // A signed-in session, from the service's own pages only (another site's page would
    // otherwise speak with its visitor's account).
    Request request;
    // The session check wants a full request, so one is built from the upgrade's headers alone,
    // with no body.
    request.base() = upgrade;
    request.method(http::verb::get);
    Context ctx(service, request, "", std::string(target.substr(0, mark)), "");
    std::optional<std::string> user_id;
    // A session that can't be accepted doesn't shut the viewer out: they go on as a guest, and the
    // checks below decide.
    try {
        if (auto auth = ctx.maybe_auth(); auth && auth->kind == "user" &&
                                          ctx.header("Origin") == service.origin(ctx))
            user_id = auth->user_id;
    } catch (const ApiError&) {
    }
    a.host = host_token_valid(*b, value("host"));
    if (!may_watch(service, *b, value("p"), a.host, user_id))
        return refuse(403, "pass_required", "Only invited viewers can watch this.");
    const auto view = watch_view(service, *b, now_ms(service));
    // No value means that the chat has no closing time yet. At the very moment of `until` it is
    // already closed.
    const auto until = chat_open_until(*b, view);
    if (until && *until <= now_ms(service))
        return refuse(403, "chat_closed", "The chat closed when the stream ended.");
    a.broadcast = b->id;
    a.verified = user_id.has_value();
    // All of the host's connections share the id "host", which is why a mute of that id is ignored
    // in heard.
    a.id = a.host ? "host" : member_id(service, token, value("peer"), user_id);
    // The typed name comes first, then the account's, then "Host". A guest may be left without a
    // name: they can read, but heard refuses their messages.
    a.name = clean_line(value("name"), name_limit);
    if (a.name.empty() && user_id)
        if (auto user = service.store().user_by_id(*user_id))
            a.name = clean_line(user->name, name_limit);
    if (a.name.empty() && a.host)
        a.name = "Host";
    return a;
}

json history(Service& service, const std::string& broadcast) {
    auto kept = read_broadcast_file(service, broadcast, "chat.json");
    if (!kept || !kept->contains("messages") || !(*kept)["messages"].is_array())
        return json::array();
    return (*kept)["messages"];
}

// Called with lock_ held. It does its work once in a room's life; later joins find the room filled
// and return at once.
void Rooms::load(Room& room, const std::string& broadcast) {
    if (room.loaded)
        return;
    room.loaded = true;
    // The settings are fresh now, so the first messages needn't read them again.
    room.settings_read = std::chrono::steady_clock::now();
    if (auto b = BroadcastsStore(service_.database()).find(broadcast)) {
        const auto options = watch_options(*b);
        room.mode = options.value("chatMode", "anyone");
        room.slow = options.value("slow", std::int64_t{0});
    }
    // Mutes come back with the messages, so a muted viewer stays muted after the room was empty
    // for a while.
    if (auto kept = read_broadcast_file(service_, broadcast, "chat.json")) {
        for (const auto& m : kept->value("messages", json::array()))
            room.messages.push_back(m);
        for (const auto& p : kept->value("muted", json::array()))
            if (p.is_string())
                room.muted.insert(p.get<std::string>());
    }
}

void Rooms::refresh_settings(Room& room, const std::string& broadcast) {
    // The owner may change the chat's mode and slow mode from the upcoming list, outside the room:
    // a viewer's message looks at the stored settings again, at most every few seconds.
    const auto now = std::chrono::steady_clock::now();
    // The steady clock isn't moved by changes to the system's time. The time is noted before the
    // read, so a broadcast that can't be found isn't looked up at every message either.
    if (now - room.settings_read < settings_reread)
        return;
    room.settings_read = now;
    auto b = BroadcastsStore(service_.database()).find(broadcast);
    if (!b)
        return;
    const auto options = watch_options(*b);
    // The room's own value is the fallback, so an option that isn't stored leaves the setting as
    // it is instead of resetting it.
    const std::string mode = options.value("chatMode", room.mode);
    const std::int64_t slow = options.value("slow", room.slow);
    if (mode == room.mode && slow == room.slow)
        return;
    room.mode = mode;
    room.slow = slow;
    to_all(room, {{"type", "settings"}, {"mode", room.mode}, {"slow", room.slow}});
}

// Writes the whole file each time, from the room as it stands. Callers hold lock_, so two writes
// for one room don't cross.
void Rooms::keep(Room& room, const std::string& broadcast) {
    try {
        write_broadcast_file(service_, broadcast, "chat.json",
                             {{"messages", message_list(room.messages)},
                              {"muted", json(room.muted)}});
    } catch (const std::exception&) {
        // The room goes on in memory; only the history after the stream misses these.
    }
}

// save writes many fields of the record, so the record is read anew right before it, and only two
// keys of its watch options change; the other options stay.
void Rooms::save_settings(Room& room, const std::string& broadcast) {
    BroadcastsStore store(service_.database());
    auto b = store.find(broadcast);
    if (!b)
        return;
    auto options = watch_options(*b);
    options["chatMode"] = room.mode;
    options["slow"] = room.slow;
    b->watch = options.dump();
    store.save(*b);
}

// The text is made once and shared by all the sockets. Callers hold lock_, because the member list
// must not change during the loop.
void Rooms::to_all(Room& room, const json& message) {
    auto data = std::make_shared<const std::string>(message.dump());
    for (auto& m : room.members)
        m.socket->deliver(data, false);
}

void Rooms::to(relay::Peer& socket, const json& message) {
    socket.deliver(std::make_shared<const std::string>(message.dump()), false);
}

void Rooms::join(const Admission& who, const std::shared_ptr<relay::Peer>& socket) {
    std::lock_guard guard(lock_);
    Room& room = rooms_[who.broadcast];
    load(room, who.broadcast);
    // The member is added and the history sent under one lock, so a message from someone else
    // comes either in the history or after it, never in both and never in neither.
    room.members.push_back({socket, who});
    to(*socket, {{"type", "settings"}, {"mode", room.mode}, {"slow", room.slow}});
    to(*socket, {{"type", "history"}, {"messages", message_list(room.messages)}});
    to(*socket, {{"type", "you"},
                 {"peer", who.id},
                 {"name", who.name.empty() ? json(nullptr) : json(who.name)},
                 {"host", who.host},
                 {"verified", who.verified}});
    // Only the host gets the list of mutes on joining. Mutes made later are told to everyone in
    // the room.
    if (who.host)
        for (const auto& peer : room.muted)
            to(*socket, {{"type", "muted"}, {"peer", peer}});
    // Counts connections, not people: two tabs of one viewer make 2. The newcomer gets it too.
    to_all(room, {{"type", "count"}, {"n", room.members.size()}});
}

void Rooms::leave(const Admission& who, const relay::Peer& socket) {
    std::lock_guard guard(lock_);
    auto found = rooms_.find(who.broadcast);
    if (found == rooms_.end())
        return;
    Room& room = found->second;
    // Compares the socket itself and not the member's id, so closing one tab leaves the same
    // viewer's other tabs in the room.
    std::erase_if(room.members, [&](const Member& m) { return m.socket.get() == &socket; });
    // `room` refers into the map and is gone after the erase, so nothing may use it from there on.
    // The next join builds a new one from the stored file.
    if (room.members.empty())
        rooms_.erase(found);
    else
        to_all(room, {{"type", "count"}, {"n", room.members.size()}});
}

void Rooms::heard(const Admission& who, const relay::Peer& socket, std::string_view text) {
    // Parsing happens before the lock is taken, so a long text doesn't hold up the other rooms.
    // Anything that isn't an object with a text `type` is dropped without an answer.
    const json said = parse_json(text);
    if (!said.is_object() || !said.contains("type") || !said["type"].is_string())
        return;
    const std::string type = said["type"];
    std::lock_guard guard(lock_);
    auto found = rooms_.find(who.broadcast);
    if (found == rooms_.end())
        return;
    Room& room = found->second;
    // The sender must still be in the room, so a message that arrives after leave is ignored. The
    // pointer found here is also the one that refusals are sent through.
    relay::Peer* self = nullptr;
    for (auto& m : room.members)
        if (m.socket.get() == &socket)
            self = m.socket.get();
    if (!self)
        return;
    auto refuse = [&](const std::string& reason) { to(*self, {{"type", "refused"}, {"reason", reason}}); };

    if (type == "say") {
        if (!said.contains("text") || !said["text"].is_string())
            return;
        const std::string raw = said["text"];
        // The raw text is measured first, so a message that is too long is refused rather than
        // silently shortened by clean_line.
        if (characters(raw) > text_limit)
            return refuse("A message holds at most 500 characters.");
        const std::string line = clean_line(raw, text_limit);
        if (line.empty())
            return;
        // The host skips all these checks and can speak when the chat is off, without a wait. For
        // viewers the slow mode comes last, so a message refused for another reason doesn't start
        // a new wait.
        if (!who.host) {
            refresh_settings(room, who.broadcast);
            if (room.mode == "off")
                return refuse("The chat is off.");
            if (room.mode == "signed-in" && !who.verified)
                return refuse("Only signed-in viewers can chat here.");
            if (room.muted.contains(who.id))
                return refuse("The host has muted you in this chat.");
            if (who.name.empty())
                return refuse("Choose a name to chat.");
            const auto now = std::chrono::steady_clock::now();
            auto last = room.last_said.find(who.id);
            // With a slow mode of 30 seconds, a second message is refused after 29 seconds and
            // passes after 30.
            if (room.slow > 0 && last != room.last_said.end() &&
                now - last->second < std::chrono::seconds(room.slow))
                return refuse("Slow mode: one message every " + std::to_string(room.slow) +
                              " seconds.");
            // Noted even when slow mode is off, so that turning it on counts from each viewer's
            // latest message.
            room.last_said[who.id] = now;
        }
        json message = {{"id", crypto::random_token(9)},
                        {"peer", who.id},
                        {"name", who.name},
                        {"host", who.host},
                        {"text", line},
                        {"at", now_ms(service_)}};
        // Stored before "type" is added: the kept messages and the file hold the message alone,
        // and the copy sent out is marked as "msg".
        room.messages.push_back(message);
        // The oldest messages go first, which bounds both the room's memory and the file rewritten
        // at each message.
        while (room.messages.size() > kept_messages)
            room.messages.pop_front();
        message["type"] = "msg";
        to_all(room, message);
        keep(room, who.broadcast);
        return;
    }
    // Unknown types are dropped for everyone, so the refusal below is sent only for commands that
    // exist.
    if (type != "delete" && type != "mute" && type != "settings")
        return;
    if (!who.host)
        return refuse("Only the host can do that.");
    if (type == "delete") {
        const std::string id = said.value("id", "");
        const auto before = room.messages.size();
        std::erase_if(room.messages, [&](const json& m) { return m.value("id", "") == id; });
        // A message that is already gone, deleted before or pushed out by newer ones, causes no
        // notice and no write.
        if (room.messages.size() == before)
            return;
        to_all(room, {{"type", "deleted"}, {"id", id}});
        keep(room, who.broadcast);
    } else if (type == "mute") {
        const std::string peer = said.value("peer", "");
        // The host can't be muted. The id needn't belong to anyone present: the mute is kept by id
        // and also works when its owner comes back.
        if (peer.empty() || peer == "host" || peer.size() > 64)
            return;
        room.muted.insert(peer);
        to_all(room, {{"type", "muted"}, {"peer", peer}});
        keep(room, who.broadcast);
    } else {
        if (said.contains("mode")) {
            const std::string mode = said["mode"].is_string() ? said["mode"].get<std::string>() : "";
            if (mode != "anyone" && mode != "signed-in" && mode != "off")
                return refuse("Who can chat is anyone, signed-in viewers or no one.");
            room.mode = mode;
        }
        // 0 turns the slow mode off. A field left out of the command keeps its present value, so
        // mode and wait can be changed separately.
        if (said.contains("slow")) {
            if (!said["slow"].is_number_integer() || said["slow"].get<std::int64_t>() < 0 ||
                said["slow"].get<std::int64_t>() > slow_limit)
                return refuse("Slow mode is 0 to 600 seconds.");
            room.slow = said["slow"];
        }
        // The settings must reach the stored options, since refresh_settings reads them from
        // there: otherwise a later viewer's message would bring the old values back.
        save_settings(room, who.broadcast);
        to_all(room, {{"type", "settings"}, {"mode", room.mode}, {"slow", room.slow}});
    }
}

} // namespace cloud::chat
