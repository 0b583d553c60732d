// Microphone sound to whisper's 16 kHz: an anti-alias low-pass (windowed sinc) and then linear
// interpolation, carried across blocks so any block size gives the same stream.
#pragma once

#include <span>
#include <vector>

namespace plugins::speech {

class Resampler {
  public:
    explicit Resampler(double rate);
    // Appends to `out` the 16 kHz samples that `block` (mono, at the input rate) yields.
    void push(std::span<const float> block, std::vector<float>& out);
    std::size_t tap_count() const { return taps.size(); }

  private:
    std::vector<float> taps;
    std::vector<float> history;
    std::vector<float> filtered;
    double step;
    double pos = 0;
    float last = 0;
};

} // namespace plugins::speech
