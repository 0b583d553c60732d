// The recogniser proper: pocketsphinx with the general English model, one utterance at a time.
// Hints never restrict it: they become a small model of the script's next words, mixed with the
// general one, so words outside the hints are still heard as themselves.
//
// The search only considers words that are both in the language model and in the decoder's
// dictionary, and its first pass costs in proportion to that vocabulary. So the dictionary starts
// with the general model's most probable words only (everyday speech, ad-libs included), and each
// hint word joins it as the reader's script brings it: with the whole vocabulary the search could
// not keep up with speech on one core.
#pragma once

#include "language.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

struct ps_decoder_s;
struct ngram_model_s;
struct cmd_ln_s;

namespace speechmac {

class Decoder {
  public:
    static constexpr int frames_per_second = 100;

    // Loads the general model (a fraction of a second); nullptr with the reason in `error`.
    static std::unique_ptr<Decoder> load(const ModelFiles& model, std::string& error);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Builds what hints need once, so that later hints cost little; the general model listens.
    void prepare();
    // Between utterances: the model for the next one. Rebuilt only when the hints changed; no
    // hints, or none the recogniser can say, mean the general model alone.
    void use_hints(const std::vector<std::string>& phrases);

    bool start_utterance();
    bool process(std::span<const std::int16_t> samples);
    std::string hypothesis();
    bool in_speech();
    // How long the voice detector goes on saying "speech" after the voice stopped.
    int speech_tail_frames();

    struct Word {
        std::string text;
        int end_frame; // from the utterance's start
    };
    // Ends the utterance and answers its settled words.
    std::vector<Word> end_utterance();

    struct Key {
        explicit Key() = default;
    };
    // The whole pronunciation dictionary by word, first pronunciation first.
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    Decoder(Key, ps_decoder_s* ps, ngram_model_s* general, Lexicon lexicon)
        : ps_(ps), general_(general), lexicon_(std::move(lexicon)) {}

    // How many of the general model's words the search starts with.
    static constexpr std::size_t search_vocabulary = 10000;

  private:
    bool known(const std::string& word);
    void listen_generally();
    // Listens with the general model mixed with this script model; false when it can't.
    // `new_words`: the dictionary gained words since the search was built.
    bool mix(const std::string& arpa, bool new_words);

    // The phones for a word the search doesn't know yet: the dictionary's, else made up from its
    // spelling; empty when it can't be said.
    std::string phones_for(const std::string& word);

    ps_decoder_s* ps_;
    ngram_model_s* general_;
    Lexicon lexicon_;         // our own reference to the default search's model
    ngram_model_s* mixed_ = nullptr; // the general model and the latest script model
    std::string script_name_;        // the script model's name inside the set
    unsigned script_count_ = 0;
    int active_ = 0;                                // which of the two hint search names is in use
    std::optional<std::vector<std::string>> hints_; // what the current model was built from
    bool in_utterance_ = false;
};

// The one decoder of the process: loaded on first use, lent to one session at a time. A session
// that is still letting go of it (its thread ends after its stop) is waited for.
class DecoderLease {
  public:
    static DecoderLease take(std::string& error);
    ~DecoderLease();
    DecoderLease(DecoderLease&& other) noexcept : decoder_(std::move(other.decoder_)) {}
    DecoderLease& operator=(DecoderLease&&) = delete;
    explicit operator bool() const { return decoder_ != nullptr; }
    Decoder* operator->() { return decoder_.get(); }
    Decoder& operator*() { return *decoder_; }

  private:
    explicit DecoderLease(std::unique_ptr<Decoder> d) : decoder_(std::move(d)) {}
    std::unique_ptr<Decoder> decoder_;
};

} // namespace speechmac
