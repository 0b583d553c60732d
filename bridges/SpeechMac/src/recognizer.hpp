// A listening session's own thread, "speech-capture": it opens the microphone, feeds the decoder
// and posts what it hears to the main loop. The main loop gives it one recognition task at a time;
// a new task starts a new utterance, and results of older tasks are dropped there by number.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace speechmac {

class Microphone;

struct Hypothesis {
    std::string text;
    bool final = false; // the recogniser ended the utterance itself
};

class Recognizer {
  public:
    // Each runs on the main loop.
    struct Callbacks {
        std::function<void(std::optional<std::string> error)> opened; // once
        std::function<void(std::uint64_t task, Hypothesis)> result;
        std::function<void(std::uint64_t task, std::string error)> failed;
    };

    Recognizer(std::optional<std::string> device, Callbacks callbacks);
    // Stops listening and waits for the thread, which answers within one buffer.
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // Main loop: from now on, audio goes to a new utterance of this task, biased by the hints.
    void begin_task(std::uint64_t task, std::vector<std::string> hints);

  private:
    struct Task {
        std::uint64_t number;
        std::vector<std::string> hints;
    };
    void run(std::stop_token stop);
    std::shared_ptr<const Task> current_task();
    void report(std::uint64_t task, std::string error);

    std::optional<std::string> device_;
    Callbacks callbacks_;

    std::mutex task_mutex_;
    std::shared_ptr<const Task> task_;

    std::mutex mic_mutex_; // guards the pointer, so a stop can interrupt a waiting read
    Microphone* mic_ = nullptr;
    std::condition_variable_any retry_;

    std::jthread thread_; // last: starts once everything above exists
};

} // namespace speechmac
