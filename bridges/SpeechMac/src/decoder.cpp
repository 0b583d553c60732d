#include "decoder.hpp"

#include "hint_model.hpp"

#include <mutex>
#include <pocketsphinx.h>
#include <sphinxbase/fsg_model.h>

namespace speechmac {
namespace {

constexpr const char* general_search = "_default";
constexpr const char* hints_search = "hints";

// Of a word's chances, the share that goes to the word that follows it in the script.
constexpr float next_word_share = 0.8f;

// A weighted word graph over the hints: one state "between words" that can say any hint word,
// and one state after each word, which says its script successor most likely or returns.
fsg_model_t* hint_graph(ps_decoder_t* ps, const HintGrammar& g) {
    logmath_t* lmath = ps_get_logmath(ps);
    const float lw = cmd_ln_float32_r(ps_get_config(ps), "-lw");
    auto weight = [&](double p) { return static_cast<int32>(logmath_log(lmath, p) * lw); };
    const auto n = static_cast<int32>(g.words.size());
    fsg_model_t* fsg = fsg_model_init("hints", lmath, lw, n + 1);
    if (!fsg)
        return nullptr;
    fsg->start_state = 0;
    fsg->final_state = 0;
    std::vector<int32> wid;
    for (const auto& w : g.words)
        wid.push_back(fsg_model_word_add(fsg, w.c_str()));
    for (int32 i = 0; i < n; ++i) {
        fsg_model_trans_add(fsg, 0, i + 1, weight(1.0 / n), wid[i]);
        const auto& next = g.followers[i];
        for (auto j : next)
            fsg_model_trans_add(fsg, i + 1, static_cast<int32>(j) + 1,
                                weight(next_word_share / static_cast<double>(next.size())), wid[j]);
        fsg_model_null_trans_add(fsg, i + 1, 0, weight(next.empty() ? 1.0 : 1 - next_word_share));
    }
    fsg_model_add_silence(fsg, "<sil>", -1, 0.1f);
    return fsg;
}

} // namespace

std::unique_ptr<Decoder> Decoder::load(const ModelFiles& model, std::string& error) {
    if (!model.present()) {
        error = "Speech recognition is temporarily unavailable.";
        return nullptr;
    }
    const auto hmm = model.acoustic.string();
    const auto lm = model.language_model.string();
    const auto dict = model.dictionary.string();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                   "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) {
        error = "Speech recognition is temporarily unavailable.";
        return nullptr;
    }
    ps_decoder_t* ps = ps_init(config);
    cmd_ln_free_r(config); // the decoder keeps its own reference
    if (!ps) {
        error = "Speech recognition is temporarily unavailable.";
        return nullptr;
    }
    return std::make_unique<Decoder>(Key{}, ps);
}

Decoder::~Decoder() {
    if (in_utterance_)
        ps_end_utt(ps_);
    ps_free(ps_);
}

void Decoder::use_hints(const std::vector<std::string>& hints) {
    if (hints_ && *hints_ == hints)
        return;
    hints_ = hints;
    // Leave the hint search before replacing it, so the decoder never points at a freed one.
    ps_set_search(ps_, general_search);
    auto grammar = hint_grammar(hints, [this](const std::string& word) {
        char* pron = ps_lookup_word(ps_, word.c_str());
        bool found = pron != nullptr;
        ckd_free(pron);
        return found;
    });
    if (grammar.empty())
        return;
    fsg_model_t* fsg = hint_graph(ps_, grammar);
    if (!fsg)
        return; // the general model still listens
    const bool set = ps_set_fsg(ps_, hints_search, fsg) >= 0;
    fsg_model_free(fsg); // the search keeps its own reference
    if (set)
        ps_set_search(ps_, hints_search);
}

bool Decoder::start_utterance() {
    if (in_utterance_)
        end_utterance();
    in_utterance_ = ps_start_utt(ps_) >= 0;
    return in_utterance_;
}

bool Decoder::process(std::span<const std::int16_t> samples) {
    return ps_process_raw(ps_, samples.data(), samples.size(), FALSE, FALSE) >= 0;
}

std::string Decoder::hypothesis() {
    const char* hyp = ps_get_hyp(ps_, nullptr);
    return hyp ? hyp : "";
}

bool Decoder::in_speech() {
    return ps_get_in_speech(ps_) != 0;
}

std::string Decoder::end_utterance() {
    if (!in_utterance_)
        return {};
    in_utterance_ = false;
    if (ps_end_utt(ps_) < 0)
        return {};
    return hypothesis();
}

namespace {
std::mutex pool_mutex;
std::unique_ptr<Decoder> pooled;
bool pool_loaded = false;
} // namespace

DecoderLease DecoderLease::take(std::string& error) {
    std::lock_guard lock(pool_mutex);
    if (!pool_loaded) {
        pooled = Decoder::load(english_model(), error);
        pool_loaded = pooled != nullptr;
        return DecoderLease(std::move(pooled));
    }
    if (!pooled)
        error = "Speech recognition is temporarily unavailable.";
    return DecoderLease(std::move(pooled));
}

DecoderLease::~DecoderLease() {
    if (!decoder_)
        return;
    std::lock_guard lock(pool_mutex);
    pooled = std::move(decoder_);
}

} // namespace speechmac
