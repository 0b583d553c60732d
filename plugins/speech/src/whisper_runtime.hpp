// whisper.cpp as the plugin uses it: its logs in ours, and a loaded model with its decoding state
// that frees itself.
#pragma once

#include "fw/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>

struct whisper_context;
struct whisper_state;

namespace plugins::speech {

struct WhisperModel {
    std::unique_ptr<whisper_context, void (*)(whisper_context*)> context;
    std::unique_ptr<whisper_state, void (*)(whisper_state*)> state;
};

// Loads a model on the processor; `alignment_preset` (a whisper_alignment_heads_preset) turns on
// token alignment with that preset's heads. Fails with "Couldn't load the speech model: …" or
// "Couldn't initialize Whisper: …".
fw::Result<WhisperModel> load_whisper(const std::filesystem::path& file,
                                      std::optional<int> alignment_preset = std::nullopt);

// What whisper.cpp last logged as an error on this thread (its calls report failure without one).
std::string last_whisper_error(const char* otherwise);

} // namespace plugins::speech
