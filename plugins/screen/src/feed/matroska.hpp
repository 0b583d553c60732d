// The live Matroska stream, element by element: written strictly forward, with the Segment and
// every Cluster of unknown size, so it can be read while it is being written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace plugins::screen::feed::mkv {

using Bytes = std::vector<std::uint8_t>;
using Id = std::span<const std::uint8_t>;

// ID, the data's size in the fewest bytes, the data.
Bytes element(Id id, std::span<const std::uint8_t> data);
// A 4-byte ID followed by the unknown size.
Bytes open(const std::array<std::uint8_t, 4>& id);
// A Cluster of unknown size and its Timecode (negative times are written as 0).
Bytes cluster(std::int64_t ms);
// A SimpleBlock: track, time relative to its cluster, keyframe flag, the frame.
Bytes block(std::uint8_t track, std::int16_t relative_ms, bool keyframe,
            std::span<const std::uint8_t> frame);
// EBML header, Segment, Info and Tracks with each entry wrapped in a TrackEntry.
Bytes header(const std::vector<Bytes>& track_entries);
// TrackEntry data of an H.264 track.
Bytes video_track(std::uint8_t number, std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint8_t> configuration);
// TrackEntry data of a sound track.
Bytes audio_track(std::uint8_t number, std::string_view codec,
                  std::optional<std::span<const std::uint8_t>> codec_private, double rate,
                  std::uint8_t channels, std::optional<std::uint8_t> bit_depth);
// The AVC configuration record of one SPS (at least 4 bytes) and one PPS, with 4-byte lengths.
Bytes avcc(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps);

} // namespace plugins::screen::feed::mkv
