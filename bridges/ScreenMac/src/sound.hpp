// Sound for recordings from the sound server: the default microphone and what the default
// loudspeaker plays, as 48 kHz stereo floats timed on the monotonic clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace screenmac {

inline constexpr int sound_rate = 48000;

enum SoundSource : std::int32_t { system_sound = 0, microphone_sound = 1 };

struct SoundChunk {
    SoundSource source = system_sound;
    std::vector<float> samples; // interleaved left, right
    std::int64_t time_us = 0;   // when its first frame was heard, on the monotonic clock
};

class SoundCapture {
  public:
    using Sink = std::function<void(SoundChunk&&)>; // called on the capture's own thread
    // Nothing, and `error` set to the user's sentence, when the server can't be reached within
    // 2 s or a stream can't be opened.
    static std::unique_ptr<SoundCapture> start(bool system, bool microphone, Sink sink,
                                               std::string& error);
    ~SoundCapture();
    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    struct State;

  private:
    explicit SoundCapture(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

std::int64_t monotonic_us();

} // namespace screenmac
