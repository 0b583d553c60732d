// On-device whisper: its place in the engine table, not built yet. Every use says so plainly.
#pragma once

#include "engine.hpp"

namespace plugins::speech {

inline constexpr const char* whisper_missing =
    "On-device Whisper isn't available in this version of Velmora yet.";

class WhisperEngine : public Engine {
  public:
    fw::Result<std::unique_ptr<SpeechSession>> start(const StartRequest&) override {
        return fw::fail(whisper_missing);
    }
    fw::Result<Availability> availability(const std::string&,
                                          const std::filesystem::path&) override {
        return Availability{.available = false, .backend = "whisper", .reason = whisper_missing};
    }
    std::vector<InputDevice> input_devices() override { return {}; }
};

} // namespace plugins::speech
