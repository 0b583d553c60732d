#pragma once
// The presentation times in an MPEG-TS piece, read from its PES headers: enough to give an HLS
// segment its length and its place on the stream's clock without decoding anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cloud {

struct TsTimes {
    std::int64_t first = 0; // the first PTS of the main stream (video when there is any), 90 kHz
    std::int64_t last = 0;  // its last PTS, unwrapped past `first`
    std::int64_t step = 0;  // one frame's length: its smallest forward gap, 0 with a single PTS
};

// Reads the times of the bytes of a whole piece; nullopt when no PES header carries a PTS.
std::optional<TsTimes> ts_times(std::string_view bytes);
// The same for a piece on disk, remembered per path (pieces never change once whole).
std::optional<TsTimes> ts_file_times(const std::string& path);

// `later` − `earlier` on the 33-bit PTS clock, taking a wrap between them into account.
std::int64_t pts_gap(std::int64_t earlier, std::int64_t later);

} // namespace cloud
