// A listening session's own thread, "speech-capture": it opens the microphone, feeds the decoder
// and posts what it hears to the main loop. The main loop gives it one recognition task at a time;
// a task is one utterance for the page, and results of older tasks are dropped there by number.
//
// Inside a task the thread decodes in short segments of its own: a segment ends at each pause the
// voice detector hears, and as soon as new hints arrive (cut after the last settled word, the
// sound after it decoded again), so new hints apply within about half a second even while the
// reader never pauses. The page still sees one growing text per task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace speechmac {

class Recognizer {
  public:
    // 1.2 s at 16 kHz: what the reader's pause must last to end an utterance.
    static constexpr std::size_t pause_samples = 16000 * 12 / 10;

    // Each runs on the main loop.
    struct Callbacks {
        std::function<void(std::optional<std::string> error)> opened; // once
        std::function<void(std::uint64_t task, std::string text)> result;
        std::function<void(std::uint64_t task, std::string error)> failed;
        // The task has text, and the voice detector has heard no voice for `pause_samples` of
        // sound, counted from where the voice stopped (not from where the detector, after its
        // tail, let go): the reader paused, and the utterance ends. Counted in sound, not on a
        // clock, so a decoder running behind on a busy machine doesn't turn a short pause into
        // an end.
        std::function<void(std::uint64_t task)> paused;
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
