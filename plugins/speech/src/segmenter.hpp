// Cuts the running microphone sound into utterances by its energy and turns each into partial
// texts while it grows and one final text when it ends (or is cut at 6 seconds).
#pragma once

#include "engine.hpp"

#include <span>
#include <string>
#include <vector>

namespace plugins::speech {

// Whatever turns 16 kHz samples into text: whisper in the program, a script in the tests.
class TextSource {
  public:
    virtual ~TextSource() = default;
    virtual fw::Result<std::string> transcribe(std::span<const float> samples) = 0;
};

class Segmenter {
  public:
    // Both fail only with the text source's message.
    fw::Result<void> tick(std::span<const float> samples, TextSource& source, const Emitter& emit);
    fw::Result<void> flush(TextSource& source, const Emitter& emit);

  private:
    float threshold() const;
    bool quiet_end() const;
    fw::Result<void> cut(TextSource& source, const Emitter& emit);
    void finalise(const Emitter& emit);

    std::vector<float> buffer;
    float floor = 0.005f;
    bool speech = false;
    std::string last;
};

// Whisper's text as the pages want it: bracketed parts ("[Music]", "(laughs)") removed, blanks
// collapsed and runaway repetitions dropped.
std::string strip_brackets(const std::string& text);
std::string drop_repeats(const std::string& text);
std::string clean_text(const std::string& text);

} // namespace plugins::speech
