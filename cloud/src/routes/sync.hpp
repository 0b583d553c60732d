#pragma once
// The sync socket's admission: a one-time ticket from POST /v1/sync/live, redeemed once.

#include "service.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace cloud {

struct Context;

// A signed address, good for some hours, that downloads a synced file's stored bytes.
std::string sync_download_address(Context& ctx, const std::string& object_id);

} // namespace cloud

namespace cloud::sync_live {

// Whether a socket is asked for at "/v1/sync/live/{ticket}".
bool is_live_path(std::string_view target);
// Uses up the ticket in `target`; answers its user, or none when it is unknown, used or expired.
std::optional<std::string> redeem(Service& service, std::string_view target);

} // namespace cloud::sync_live
