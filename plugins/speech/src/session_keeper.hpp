// The program's one speech session: idle, starting or running, whichever window asks. A start
// ends whatever went before it; a stop never waits more than 2 seconds for an engine.
#pragma once

#include "backend_choice.hpp"
#include "engine.hpp"

#include <chrono>
#include <mutex>
#include <variant>

namespace plugins::speech {

class SessionKeeper {
  public:
    static constexpr auto stop_wait = std::chrono::seconds(2);

    struct Starting {
        std::shared_ptr<std::atomic<bool>> cancelled;
        Emitter emit;
    };
    struct Running {
        std::unique_ptr<SpeechSession> session;
        Emitter emit;
    };
    using State = std::variant<std::monostate, Starting, Running>;

    explicit SessionKeeper(Engines engines) : engines_(std::move(engines)) {}

    // Blocking-pool calls: both wait for engines.
    // Fails only with the engine's sentence, and only when no stop or later start took over.
    fw::Result<void> start(std::string language, Engine& engine, StartRequest request);
    void stop();

    Engine& engine(Backend b) const;

  private:
    std::mutex mutex_; // held only to read or replace the state
    State state_;
    Engines engines_;
};

} // namespace plugins::speech
