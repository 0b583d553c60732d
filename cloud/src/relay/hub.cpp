#include "relay/hub.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace cloud::relay {

bool valid_peer_id(std::string_view id) {
    if (id.empty() || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    });
}

bool guest_text_is_own(std::string_view text, const std::string& peer) {
    // Messages are at most 64 KiB, so the parse is small; a deep nesting is refused by size
    // before it could matter, and the parser's own depth is bounded by the input.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object())
        return false;
    auto kind = message.find("t");
    if (kind == message.end() || !kind->is_string())
        return false;
    auto speaker = message.find(kind->get_ref<const std::string&>() == "rtc" ? "from" : "id");
    return speaker != message.end() && speaker->is_string() &&
           speaker->get_ref<const std::string&>() == peer;
}

bool guest_frame_is_own(std::string_view frame, const std::string& peer) {
    // 70, version 1, the id's length, the id, a feed number and a sequence number (4 bytes each).
    if (frame.size() < 11 || static_cast<unsigned char>(frame[0]) != 70 ||
        static_cast<unsigned char>(frame[1]) != 1)
        return false;
    const std::size_t length = static_cast<unsigned char>(frame[2]);
    if (length < 1 || length > 64 || frame.size() < 3 + length + 8)
        return false;
    return frame.substr(3, length) == peer;
}

void Hub::join(const std::string& room, const std::shared_ptr<Peer>& peer) {
    std::shared_ptr<Peer> replaced;
    {
        std::lock_guard guard(lock_);
        Room& r = rooms_[room];
        if (peer->host()) {
            replaced = std::move(r.host);
            r.host = peer;
        } else {
            r.guests.push_back(peer);
        }
    }
    if (replaced)
        replaced->close();
}

bool Hub::leave(const std::string& room, const Peer& peer) {
    std::lock_guard guard(lock_);
    auto found = rooms_.find(room);
    if (found == rooms_.end())
        return true;
    Room& r = found->second;
    if (r.host.get() == &peer)
        r.host.reset();
    std::erase_if(r.guests, [&](const auto& guest) { return guest.get() == &peer; });
    if (r.host || !r.guests.empty())
        return false;
    rooms_.erase(found);
    return true;
}

void Hub::pass(const std::string& room, const Peer& from, std::string_view data, bool binary) {
    if (!from.host()) {
        // Checked before the lock: parsing is the costly part.
        if (binary ? !guest_frame_is_own(data, from.id()) : !guest_text_is_own(data, from.id()))
            return;
    } else if (binary) {
        return; // frames only travel from a camera to the host
    }
    std::vector<std::shared_ptr<Peer>> to;
    {
        std::lock_guard guard(lock_);
        auto found = rooms_.find(room);
        if (found == rooms_.end())
            return;
        Room& r = found->second;
        if (from.host()) {
            if (r.host.get() != &from)
                return; // a replaced host no longer speaks for the room
            to = r.guests;
        } else if (r.host && (!binary || r.host->bytes())) {
            to.push_back(r.host);
        }
    }
    if (to.empty())
        return;
    auto payload = std::make_shared<const std::string>(data);
    for (const auto& peer : to)
        peer->deliver(payload, binary);
}

} // namespace cloud::relay
