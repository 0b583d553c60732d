// A listening session's own thread, "speech-capture": it opens the microphone, feeds the decoder
// and posts what it hears to the main loop. The main loop gives it one recognition task at a time;
// a task is one utterance for the page, and results of older tasks are dropped there by number.
//
// Inside a task the thread decodes in short segments of its own: a segment ends at each pause the
// voice detector hears, and as soon as new hints arrive (cut after the last settled word, the
// sound after it decoded again), so new hints apply within about half a second even while the
// reader never pauses. The page still sees one growing text per task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace speechmac {

class Recognizer {
  public:
    // Each runs on the main loop.
    struct Callbacks {
        std::function<void(std::optional<std::string> error)> opened; // once
        std::function<void(std::uint64_t task, std::string text)> result;
        std::function<void(std::uint64_t task, std::string error)> failed;
        // The reader speaks again after a silence, or the decoder was busy (new hints, a new
        // word learnt) and hears again: the time so far is no pause that ends the utterance.
        std::function<void(std::uint64_t task)> resumed;
        // The decoder starts work that may take a while (new hints): no pause counts until it
        // has resumed.
        std::function<void(std::uint64_t task)> busy;
    };

    Recognizer(std::optional<std::string> device, Callbacks callbacks);
    // Tells the thread to stop and returns at once: the thread lets go of the microphone and
    // the decoder by itself, also when the sound server hangs.
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // Main loop: from now on, audio goes to a new utterance of this task.
    void begin_task(std::uint64_t task);
    // Main loop: the hints for the segments from now on.
    void set_hints(std::vector<std::string> hints);

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

} // namespace speechmac
