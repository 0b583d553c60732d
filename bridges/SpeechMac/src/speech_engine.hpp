// The engine behind the bridge: one listening session at a time, turned into utterances. A partial
// text goes out whenever the heard text changes, a final one when it has not changed for 1.2 s of
// sound, on an error while text is pending, or on stop. Hints apply to the session they were sent
// to (or, sent while idle or just before a start that replaces the session, to the next one) and
// go with it when it stops or fails to start. Touched only on the main loop.
#pragma once

#include "main_queue_internal.hpp"
#include "recognizer.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace speechmac {

// The callback codes of the C interface.
enum class Kind : std::int32_t {
    partial = 1,
    final = 2,
    error = 3,
    ended = 4,
    started = 10,
    start_failed = 11,
    available = 20,
    unavailable = 21,
    device = 30,
};

class SpeechEngine {
  public:
    using Emit = std::function<void(Kind, const std::optional<std::string>& text)>;
    using Completion = std::function<void(std::optional<std::string> error)>;

    static constexpr std::size_t error_budget = 5;
    static constexpr auto error_window = std::chrono::seconds(10);
    static constexpr std::size_t max_hints = 100;

    static SpeechEngine& shared();

    // Main loop. Starts and stops run one after another in the order they arrive: a start that is
    // still opening the microphone is answered before the next start or stop is looked at.
    void start(std::string language, std::optional<std::string> device, Emit emit,
               Completion completion);
    void stop(std::function<void()> done);
    void set_hints(std::vector<std::string> hints);
    // Main loop: the hints the session listens with, or the next session will.
    const std::vector<std::string>& hints() const { return hints_; }

    // Any thread; asks nobody anything.
    static std::pair<bool, std::optional<std::string>> availability(const std::string& language);

  private:
    void enqueue(std::function<void()> op);
    void run_ops();
    void finish_op();
    void begin(const std::string& language, std::optional<std::string> device, Emit emit,
               Completion completion);
    void opened(std::uint64_t attempt, std::optional<std::string> error, Completion completion);
    void start_task();
    void handle(std::uint64_t task, std::optional<std::string> text,
                std::optional<std::string> error);
    void flush_utterance();
    void teardown();

    std::deque<std::function<void()>> ops_;
    bool busy_ = false;     // an operation waits for its answer
    bool draining_ = false; // run_ops is on the stack

    std::unique_ptr<Recognizer> recognizer_;
    Emit emit_;
    bool running_ = false;
    std::uint64_t attempt_ = 0;
    std::uint64_t generation_ = 0;
    std::string current_text_;
    std::deque<std::chrono::steady_clock::time_point> recent_errors_;
    std::vector<std::string> hints_;
};

} // namespace speechmac
