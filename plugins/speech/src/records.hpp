// The plugin's records as the pages see them. Optional keys are left out, never written as null.
#pragma once

#include "fw/ipc.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plugins::speech {

using fw::json;

// SpeechEvent: the messages of a `start` call's channel.
namespace speech_event {
json state(const char* state); // "starting", "listening", "idle"
json partial(std::string text);
json final_text(std::string text);
json error(std::string message);
json model_progress(std::uint64_t downloaded, std::uint64_t total);
} // namespace speech_event

// TranscribeEvent: the messages of a `transcribe_file` call's channel.
namespace transcribe_event {
json progress(std::int32_t percent);
json model_progress(std::uint64_t downloaded, std::uint64_t total);
} // namespace transcribe_event

struct InputDevice {
    std::string id{};
    std::string name{};
    std::optional<std::string> kind{};
    std::optional<std::string> note{};
    json to_json() const;
    bool operator==(const InputDevice&) const = default;
};

struct Availability {
    bool available = false;
    std::string backend{}; // "apple" or "whisper"
    std::optional<std::string> reason{};
    json to_json() const;
};

struct SpeechEngineInfo {
    std::string id;
    std::string name;
    bool default_mic_only = false;
    json to_json() const;
};

struct TranscriptWord {
    double start = 0, end = 0;
    std::string text;
    float probability = 0;
};

struct TranscriptSegment {
    double start = 0, end = 0;
    std::string text;
    std::vector<TranscriptWord> words;
};

struct Transcript {
    std::string language;
    double duration = 0;
    std::vector<TranscriptSegment> segments{};
    std::optional<std::string> timing{}; // "speech" when word times were fitted to the sound
    json to_json() const;
};

// SpeechHints: {phrases: [...]} (other keys ignored), or [[...]] holding the phrase array.
fw::Result<std::vector<std::string>> parse_hints(const json& value, const std::string& command);

} // namespace plugins::speech
