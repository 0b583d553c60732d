// Turns video frames and sound into one live Matroska stream: a header at the first usable
// keyframe, then clusters of H.264 blocks on track 1 and mixed 48 kHz stereo float sound on track
// 2, written 200 ms behind the video.
#pragma once

#include "matroska.hpp"
#include "packets.hpp"

#include <deque>
#include <optional>

namespace plugins::screen::feed {

class Muxer {
  public:
    explicit Muxer(bool sound) : sound_(sound) {}
    // The bytes one packet produces (often none).
    mkv::Bytes handle(const Packet& packet);

  private:
    void video(const VideoFrame& frame, mkv::Bytes& out);
    void sound(const SoundChunk& chunk, mkv::Bytes& out);
    void flush_audio(std::int64_t position, mkv::Bytes& out);
    std::int64_t mix_frames() const { return static_cast<std::int64_t>(mix_.size() / 2); }

    bool sound_;
    std::optional<std::int64_t> start_;   // µs
    std::optional<std::int64_t> cluster_; // ms
    std::optional<std::int64_t> end_system_, end_other_;
    std::deque<float> mix_; // stereo, its first frame at `flushed_`
    std::int64_t flushed_ = 0;
    std::int64_t last_video_ms_ = 0;
};

} // namespace plugins::screen::feed
