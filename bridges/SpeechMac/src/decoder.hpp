// The recogniser proper: pocketsphinx with the English model, one utterance at a time, biased by
// the hints from the utterance after they change.
#pragma once

#include "language.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ps_decoder_s;

namespace speechmac {

class Decoder {
  public:
    // Loads the model (about a second); nullptr with the reason in `error` when it can't.
    static std::unique_ptr<Decoder> load(const ModelFiles& model, std::string& error);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Between utterances: the model for the next one. Rebuilt only when the hints changed.
    void use_hints(const std::vector<std::string>& hints);

    bool start_utterance();
    bool process(std::span<const std::int16_t> samples);
    std::string hypothesis();
    bool in_speech();
    // Ends the utterance and answers its settled text.
    std::string end_utterance();

    struct Key {
        explicit Key() = default;
    };
    Decoder(Key, ps_decoder_s* ps) : ps_(ps) {}

  private:
    ps_decoder_s* ps_;
    std::optional<std::vector<std::string>> hints_; // what the current model was built from
    bool in_utterance_ = false;
};

// The one decoder of the process: loaded on first use, lent to one session at a time.
class DecoderLease {
  public:
    static DecoderLease take(std::string& error);
    ~DecoderLease();
    DecoderLease(DecoderLease&& other) noexcept : decoder_(std::move(other.decoder_)) {}
    DecoderLease& operator=(DecoderLease&&) = delete;
    explicit operator bool() const { return decoder_ != nullptr; }
    Decoder* operator->() { return decoder_.get(); }

  private:
    explicit DecoderLease(std::unique_ptr<Decoder> d) : decoder_(std::move(d)) {}
    std::unique_ptr<Decoder> decoder_;
};

} // namespace speechmac
