#pragma once
// Where the service may send a broadcast: only RTMP and RTMPS servers, and only public ones, so
// that a user can't point the service's relays at its own machine or private network.

#include <optional>
#include <string>

namespace cloud {

// Nothing when the relays may connect to `url`; else the sentence that says why not.
// `allow_private` lets loopback, private and link-local hosts through (tests on one machine).
std::optional<std::string> relay_url_problem(const std::string& url, bool allow_private);

// The address with its stream key (the path's last part) masked, for messages.
std::string masked_url(const std::string& url);

} // namespace cloud
