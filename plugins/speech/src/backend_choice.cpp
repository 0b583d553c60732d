#include "backend_choice.hpp"

#include <cstdlib>
#include <string_view>

namespace plugins::speech {

Backend backend(const std::optional<std::string>& requested) {
    if (const char* forced = std::getenv("VX_SPEECH_BACKEND");
        forced && std::string_view(forced) == "whisper")
        return Backend::whisper;
    // No name, "apple", and names only the pages know ("web-speech") all mean the system's.
    if (requested && *requested == "whisper")
        return Backend::whisper;
    return Backend::system;
}

const char* backend_id(Backend b) {
    return b == Backend::whisper ? "whisper" : "apple";
}

SpeechEngineInfo engine_info(Backend b) {
    if (b == Backend::whisper)
        return {.id = "whisper", .name = "Whisper (on this device)"};
    // The id stays "apple": stored settings and records name the engine by it.
    return {.id = "apple", .name = "On-device English recognition"};
}

} // namespace plugins::speech
