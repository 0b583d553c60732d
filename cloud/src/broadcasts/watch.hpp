#pragma once
// What a broadcast's watch page shows and who may see it: the watch options, viewer passes bound
// to the watch token, the segments its HLS playlist lists at a given moment, and the small files
// (captions, chat) kept beside the pieces.

#include "broadcasts/broadcasts_store.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

class Service;

// How long a watch pass works.
inline constexpr std::int64_t watch_pass_lifetime_ms = 24LL * 3600 * 1000;
// Segments a live playlist without rewind lists.
inline constexpr std::size_t live_window_segments = 10;

std::string broadcast_folder(Service& s, const std::string& id);
std::string broadcast_piece_path(Service& s, const std::string& id, std::int64_t seq);

// The watch options as stored ({chatMode, rewind, access, invites, code, orgId}); checked, with
// defaults filled in. Throws ApiError (400) on a value the page can't have.
nlohmann::json checked_watch_options(const nlohmann::json& given);

// Viewer passes: "{expiry ms}." and an HMAC under the service key binding the purpose ("watch")
// and the watch token, so a link's pass opens no broadcast and one broadcast's no other.
std::string make_watch_pass(Service& s, const std::string& token, std::int64_t expires_ms);
bool watch_pass_valid(Service& s, const std::string& token, const std::string& pass);

struct Segment {
    std::int64_t seq = 0;
    double seconds = 2.0;      // its length
    std::int64_t offset_ms = 0; // its start on the stream's clock, from the first piece
};

// What the watch page can see of a broadcast at `now_ms`.
struct WatchView {
    std::vector<Segment> segments; // the pieces revealed so far, in order
    std::int64_t total = 0;        // pieces kept (revealed or not)
    std::string phase;             // "waiting", "live" or "ended"
    std::int64_t clock_start_ms = 0; // the date of the stream's time 0 (start time or first piece)
};
WatchView watch_view(Service& s, const Broadcast& b, std::int64_t now_ms);

// The HLS playlist of what `view` reveals; each segment's address gets `query` ("?p=…" or "").
std::string hls_playlist(const WatchView& view, bool rewind, const std::string& query);

// A small JSON file beside the pieces, written whole or not at all.
void write_broadcast_file(Service& s, const std::string& id, const std::string& name,
                          const nlohmann::json& value);
std::optional<nlohmann::json> read_broadcast_file(Service& s, const std::string& id,
                                                  const std::string& name);

} // namespace cloud

namespace cloud {

// Whether a viewer may watch: anyone may on an open page; otherwise a valid pass, the host's
// token, (for "signed-in" pages) any signed-in account, (for "org" pages) a member of the
// page's organization, and the owner's own session, do.
bool may_watch(Service& s, const Broadcast& b, const std::string& pass, bool host,
               const std::optional<std::string>& user_id);
// Whether the signed-in user belongs to the organization an "org" page is for.
bool org_member(Service& s, const nlohmann::json& options, const std::optional<std::string>& user_id);
// The host token's digest matches the broadcast's.
bool host_token_valid(const Broadcast& b, const std::string& token);
// The options kept for the watch page ({} when none).
nlohmann::json watch_options(const Broadcast& b);
// The page policy of "/w/{token}": its embedded player ("?embed") may be framed by any site;
// other pages keep theirs.
std::string watch_page_policy(const std::string& path, const std::string& query, std::string policy);
// The chat closes this long after the stream has ended for viewers.
inline constexpr std::int64_t chat_open_after_ms = 10 * 60 * 1000;
// When the chat closes: null while the stream goes on.
std::optional<std::int64_t> chat_open_until(const Broadcast& b, const WatchView& view);

} // namespace cloud
