#pragma once
// The watch page's chat: one room per broadcast in this process, whose rules (who may speak, slow
// mode, the host's deletions and mutes) the server enforces. Every member is known by an id the
// server gives it; what a client asks to be called grants nothing.

#include "relay/hub.hpp"

#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace cloud {
class Service;
}

namespace cloud::chat {

inline constexpr std::size_t kept_messages = 200;
inline constexpr std::size_t text_limit = 500; // characters
inline constexpr std::size_t name_limit = 40;  // characters
inline constexpr std::int64_t slow_limit = 600; // seconds

// Who a chat socket is, settled before it is accepted.
struct Admission {
    unsigned status = 200; // anything else refuses the socket
    std::string error;
    std::string message;
    std::string broadcast;  // the broadcast's id
    std::string id;         // the server's id for this member
    std::string name;       // "" until a guest chooses one
    bool host = false;
    bool verified = false;  // a signed-in account
};

// Whether the upgrade asked for at "/v1/watch/{token}/chat?peer=&name=&host=&p=" may join. A
// signed-in session (its cookie) counts only from the service's own pages.
Admission admit(Service& service, const boost::beast::http::request_header<>& upgrade);
bool is_chat_path(std::string_view target);

// The chat's messages as kept for the broadcast's page ("chat.json" beside its pieces).
nlohmann::json history(Service& service, const std::string& broadcast);

// How soon settings changed outside a room (the owner's watch settings) reach it.
inline constexpr std::chrono::seconds settings_reread{3};

class Rooms {
  public:
    explicit Rooms(Service& service) : service_(service) {}
    // Seats a socket and tells it (and the room) what it needs to know.
    void join(const Admission& who, const std::shared_ptr<relay::Peer>& socket);
    void leave(const Admission& who, const relay::Peer& socket);
    // A text from a member: "say", or the host's "delete", "mute" and "settings".
    void heard(const Admission& who, const relay::Peer& socket, std::string_view text);

  private:
    struct Member {
        std::shared_ptr<relay::Peer> socket;
        Admission who;
    };
    struct Room {
        std::vector<Member> members;
        std::deque<nlohmann::json> messages;
        std::set<std::string> muted;
        std::string mode = "anyone";
        std::int64_t slow = 0;
        std::map<std::string, std::chrono::steady_clock::time_point> last_said; // by member id
        bool loaded = false;
        std::chrono::steady_clock::time_point settings_read{};
    };
    void refresh_settings(Room& room, const std::string& broadcast);
    void load(Room& room, const std::string& broadcast);
    void keep(Room& room, const std::string& broadcast);
    void save_settings(Room& room, const std::string& broadcast);
    static void to_all(Room& room, const nlohmann::json& message);
    static void to(relay::Peer& socket, const nlohmann::json& message);

    Service& service_;
    std::mutex lock_;
    std::map<std::string, Room> rooms_;
};

// Characters, not bytes, of UTF-8 text.
std::size_t characters(std::string_view text);
// One line of at most `limit` characters: control characters dropped, trimmed.
std::string clean_line(std::string_view text, std::size_t limit);

} // namespace cloud::chat
