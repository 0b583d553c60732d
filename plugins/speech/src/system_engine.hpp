// The system recogniser, reached through the speech bridge's C interface. The bridge's callback
// carries no context, so its answers travel through process-wide slots; every start gets its own
// token, so that answers, events and stops always reach the start they belong to.
#pragma once

#include "engine.hpp"

#include <chrono>

namespace plugins::speech {

class SystemEngine : public Engine {
  public:
    static constexpr auto start_timeout = std::chrono::seconds(120); // time for permission prompts
    static constexpr auto stop_timeout = std::chrono::seconds(5);

    fw::Result<std::unique_ptr<SpeechSession>> start(const StartRequest& request) override;
    fw::Result<Availability> availability(const std::string& language,
                                          const std::filesystem::path& model_folder) override;
    std::vector<InputDevice> input_devices() override;

    // Whatever engine is in use, and whether or not a session runs.
    static void set_hints(const std::vector<std::string>& phrases);
};

// The text the bridge takes for hints: the phrases one a line, in order and all of them, empty ones
// too; a line feed or NUL inside a phrase becomes a space, so a phrase stays one phrase.
std::string hint_text(const std::vector<std::string>& phrases);

// The bridge wants a C string: a tag with a NUL inside can't be one.
fw::Result<std::string> c_language(const std::string& tag);

} // namespace plugins::speech
