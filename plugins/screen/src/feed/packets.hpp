// What the recorder's live encoder hands to the feed: encoded video frames and raw sound.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

namespace plugins::screen::feed {

struct VideoFrame {
    std::vector<std::uint8_t> data; // one access unit, NAL units with 4-byte lengths
    std::vector<std::uint8_t> sps, pps; // on keyframes
    std::int64_t pts_us = 0;
    std::uint32_t width = 0, height = 0;
    bool keyframe = false;
};

struct SoundChunk {
    std::vector<float> samples; // frames × channels, interleaved
    std::uint32_t channels = 0;
    double sample_rate = 0;
    std::int64_t time_us = 0;
    std::uint32_t source = 0; // 0 system sound, others the microphone
};

using Packet = std::variant<VideoFrame, SoundChunk>;

} // namespace plugins::screen::feed
