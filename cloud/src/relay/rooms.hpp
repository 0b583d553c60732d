#pragma once
// Multi-device session rooms: their records in the store, and the admission of a socket to one.

#include <cstdint>
#include <string>
#include <string_view>

#include "relay/hub.hpp"

namespace cloud {
class Service;
}

namespace cloud::relay {

// A room is forgotten this long after its last socket left, or after it was made unused.
constexpr std::int64_t room_lifetime = 24 * 3600;

// A room id: 16 to 64 of A–Z, a–z, 0–9, "_" and "-".
bool valid_room_id(std::string_view room);

struct Admission {
    unsigned status = 200; // anything else refuses the socket with `error`
    std::string error;
    std::string message;
    std::string room;
    std::string peer;
    bool host = false;
    bool bytes = false;
};

// Whether a socket asked for at `target` ("/v1/relay/{room}?peer=&bytes=&key=") may enter.
// Only asked for paths under "/v1/relay/".
Admission admit(Service& service, std::string_view target);
bool is_relay_path(std::string_view target);

// The room has sockets again (it is kept while they last), or lost its last one.
void room_in_use(Service& service, const std::string& room);
void room_left(Service& service, const std::string& room);

} // namespace cloud::relay
