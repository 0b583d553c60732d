#pragma once
// The sockets of multi-device session rooms that meet in this process, and who hears whom: the
// host's texts reach every guest; a guest's texts and camera frames reach the host only, and only
// when they speak for that guest. Rooms live in memory, so a room's sockets must reach one process
// (see README.md); the room records themselves are in the store.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cloud::relay {

// The most one message may hold, and the most that may wait to go out to one socket.
constexpr std::size_t message_limit = 64 * 1024;
constexpr std::size_t queue_limit = 8 * 1024 * 1024;

using Payload = std::shared_ptr<const std::string>;

// One socket in a room. `deliver` and `close` may be called from any thread.
class Peer {
  public:
    Peer(std::string id, bool host, bool bytes) : id_(std::move(id)), host_(host), bytes_(bytes) {}
    virtual ~Peer() = default;
    const std::string& id() const { return id_; }
    bool host() const { return host_; }
    // A host that asked for guests' camera frames.
    bool bytes() const { return bytes_; }
    virtual void deliver(Payload data, bool binary) = 0;
    virtual void close() = 0;

  private:
    std::string id_;
    bool host_;
    bool bytes_;
};

class Hub {
  public:
    // Seats a socket; a host replaces the room's older host, which is closed.
    void join(const std::string& room, const std::shared_ptr<Peer>& peer);
    // Answers true when the room has no socket left.
    bool leave(const std::string& room, const Peer& peer);
    // Passes a message on by the room's rules.
    void pass(const std::string& room, const Peer& from, std::string_view data, bool binary);

  private:
    struct Room {
        std::shared_ptr<Peer> host;
        std::vector<std::shared_ptr<Peer>> guests;
    };
    std::mutex lock_;
    std::unordered_map<std::string, Room> rooms_;
};

// Whether a guest's text speaks for that guest: a JSON object whose `id` (`from` for "rtc") is
// the socket's own peer id.
bool guest_text_is_own(std::string_view text, const std::string& peer);
// Whether a guest's binary frame carries that guest's own id.
bool guest_frame_is_own(std::string_view frame, const std::string& peer);
// A peer id: 1 to 64 bytes of printable text.
bool valid_peer_id(std::string_view id);

} // namespace cloud::relay
