// An engine the test drives by hand: its starts wait until the test answers them, and its
// sessions can refuse to stop. Only for the faults a real recogniser can't be made to show.
#pragma once

#include "engine.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace speech_test {

using plugins::speech::Emitter;
using plugins::speech::SpeechSession;
using plugins::speech::StartRequest;

class FakeEngine : public plugins::speech::Engine {
  public:
    struct Session : SpeechSession {
        Session(FakeEngine& e, int n) : engine(e), number(n) {} // made under the engine's lock
        ~Session() override {
            std::lock_guard lock(engine.mutex);
            --engine.live_sessions;
            engine.changed.notify_all();
        }
        void stop() override {
            std::unique_lock lock(engine.mutex);
            engine.stopped.push_back(number);
            engine.changed.notify_all();
            engine.changed.wait(lock, [&] { return !engine.stuck; });
        }
        FakeEngine& engine;
        int number;
    };

    // Sessions may still be stopping on their own threads: they finish before the engine goes.
    ~FakeEngine() override {
        std::unique_lock lock(mutex);
        stuck = false;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return live_sessions == 0; });
    }

    fw::Result<std::unique_ptr<SpeechSession>> start(const StartRequest& request) override {
        std::unique_lock lock(mutex);
        const int number = ++starts;
        emitters.push_back(request.emit);
        changed.notify_all();
        changed.wait(lock, [&] { return answers.size() >= static_cast<std::size_t>(number); });
        auto failure = answers[static_cast<std::size_t>(number) - 1];
        if (failure)
            return fw::fail(*failure);
        ++live_sessions;
        return std::unique_ptr<SpeechSession>(std::make_unique<Session>(*this, number));
    }
    fw::Result<plugins::speech::Availability> availability(const std::string&,
                                                           const std::filesystem::path&) override {
        return plugins::speech::Availability{.available = true, .backend = "fake", .reason = {}};
    }
    std::vector<plugins::speech::InputDevice> input_devices() override { return {}; }

    // The next unanswered start succeeds, or fails with the text.
    void answer(std::optional<std::string> failure = std::nullopt) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(failure));
        changed.notify_all();
    }
    bool wait_for_starts(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return starts >= n; });
    }
    bool wait_for_stops(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return stopped.size() >= n; });
    }
    std::vector<int> stops() {
        std::lock_guard lock(mutex);
        return stopped;
    }
    void make_stuck() {
        std::lock_guard lock(mutex);
        stuck = true;
    }
    void release_stuck() {
        std::lock_guard lock(mutex);
        stuck = false;
        changed.notify_all();
    }
    // As the engine does from its own thread during a session.
    void emit(int start, fw::json event) {
        Emitter e;
        {
            std::lock_guard lock(mutex);
            e = emitters.at(static_cast<std::size_t>(start) - 1);
        }
        (*e)(std::move(event));
    }

    std::mutex mutex;
    std::condition_variable changed;
    int starts = 0;
    std::deque<std::optional<std::string>> answers;
    std::vector<Emitter> emitters;
    std::vector<int> stopped;
    bool stuck = false; // sessions' stop never returns until released
    int live_sessions = 0;
};

} // namespace speech_test
