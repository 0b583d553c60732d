// What the session keeper needs of a speech engine, and the emitter the engines talk through.
#pragma once

#include "fw/result.hpp"
#include "records.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plugins::speech {

// Sends SpeechEvents on the channel of one `start` call; safe from any thread, shared by the keeper
// and the engine of that call.
using Emitter = std::shared_ptr<const std::function<void(json)>>;

// A listening engine. stop() returns once it has stopped, or when its own wait ran out.
class SpeechSession {
  public:
    virtual ~SpeechSession() = default;
    virtual void stop() = 0;
};

struct StartRequest {
    std::string language{};
    std::optional<std::string> device{};
    std::filesystem::path model_folder{};
    std::shared_ptr<std::atomic<bool>> cancelled{}; // set when a stop or later start takes over
    Emitter emit{};
};

class Engine {
  public:
    virtual ~Engine() = default;
    // Blocks until the engine listens or has failed; runs on the blocking pool.
    virtual fw::Result<std::unique_ptr<SpeechSession>> start(const StartRequest& request) = 0;
    virtual fw::Result<Availability> availability(const std::string& language,
                                                  const std::filesystem::path& model_folder) = 0;
    // May wait for the system; runs on the blocking pool.
    virtual std::vector<InputDevice> input_devices() = 0;
};

struct Engines {
    std::shared_ptr<Engine> system; // the system recogniser, id "apple"
    std::shared_ptr<Engine> whisper;
};

} // namespace plugins::speech
