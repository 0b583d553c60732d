// Sound from several sources, each chunk placed at its own time and summed where they overlap,
// taken out in order as one stereo track.
#pragma once

#include "sound.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace screenmac {

class SoundMix {
  public:
    // Positions count 48 kHz frames from `origin_us` on the monotonic clock.
    explicit SoundMix(std::int64_t origin_us) : origin_us_(origin_us) {}

    // Any thread. Chunks of one source that follow each other within 10 ms are joined end to end.
    void add(const SoundChunk& chunk);
    // Takes every frame before `position` (silence where nothing came), interleaved stereo.
    std::vector<float> take(std::int64_t position);
    std::int64_t taken() const;

  private:
    mutable std::mutex mutex_;
    std::int64_t origin_us_;
    std::int64_t taken_ = 0;
    std::deque<float> mix_; // starts at `taken_`
    std::map<int, std::int64_t> ends_;
};

} // namespace screenmac
