#include "session_keeper.hpp"

#include <future>
#include <pthread.h>
#include <thread>

namespace plugins::speech {

Engine& SessionKeeper::engine(Backend b) const {
    return b == Backend::whisper ? *engines_.whisper : *engines_.system;
}

fw::Result<void> SessionKeeper::start(std::string language, Engine& engine, StartRequest request) {
    stop(); // whatever ran, from either window, ends first
    const Emitter emit = request.emit;
    (*emit)(speech_event::state("starting"));
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    request.cancelled = cancelled;
    request.language = std::move(language);
    {
        std::lock_guard lock(mutex_);
        state_ = Starting{cancelled, emit};
    }

    auto started = engine.start(request);

    std::unique_ptr<SpeechSession> superseded;
    bool ours = false;
    {
        std::lock_guard lock(mutex_);
        auto* mine = std::get_if<Starting>(&state_);
        ours = mine && mine->cancelled == cancelled && !*cancelled;
        if (ours) {
            if (started) {
                state_ = Running{std::move(started.value()), emit};
                // Sent under the lock, so that no stop can come between the two.
                (*emit)(speech_event::state("listening"));
                return {};
            }
            state_ = std::monostate{};
        } else if (started) {
            superseded = std::move(started.value()); // a stop or a later start took over
        }
    }
    // Only this start's own engine is stopped, never the session that took over.
    if (superseded)
        superseded->stop();
    (*emit)(speech_event::state("idle"));
    if (ours)
        return started.error();
    return {}; // superseded: its result, good or bad, is thrown away
}

void SessionKeeper::stop() {
    State previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(state_, std::monostate{});
    }
    if (auto* starting = std::get_if<Starting>(&previous)) {
        *starting->cancelled = true;
        (*starting->emit)(speech_event::state("idle"));
        return; // the start in progress sees the flag and ends itself
    }
    auto* running = std::get_if<Running>(&previous);
    if (!running)
        return;
    // The engine stops on a thread of its own, so one that never answers delays us 2 s at most.
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    std::thread([session = std::move(running->session), stopped]() mutable {
        pthread_setname_np(pthread_self(), "speech-stop");
        session->stop();
        session.reset();
        stopped->set_value();
    }).detach();
    done.wait_for(stop_wait);
    (*running->emit)(speech_event::state("idle"));
}

} // namespace plugins::speech
