// Which engine answers: the pages' choice, unless VX_SPEECH_BACKEND says "whisper".
#pragma once

#include "records.hpp"

#include <array>
#include <optional>
#include <string>

namespace plugins::speech {

enum class Backend { system, whisper };

inline constexpr std::array<Backend, 2> all_backends = {Backend::system, Backend::whisper};

Backend backend(const std::optional<std::string>& requested);
const char* backend_id(Backend b);
SpeechEngineInfo engine_info(Backend b);

} // namespace plugins::speech
