#include "decoder.hpp"

#include "hint_model.hpp"
#include "pronunciation.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>
#include <unistd.h>

namespace speechmac {
namespace {

constexpr const char* general_search = "_default";
constexpr const char* hint_searches[2] = {"hints-a", "hints-b"};
// The general model's share of each word's chances; the rest follows the script. Half and half
// hears the script's words well and still hears an ad-lib as itself.
constexpr float general_weight = 0.5f;
// How long a new session waits for the previous one to hand the decoder back.
constexpr auto lease_wait = std::chrono::seconds(10);

// A file that exists while the object does: sphinxbase reads language models only from files.
class ScratchFile {
  public:
    explicit ScratchFile(const std::string& text) {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/vx-hints-XXXXXX";
        int fd = mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            return;
        }
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            auto n = ::write(fd, p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (left > 0) {
            ::unlink(path_.c_str());
            path_.clear();
        }
    }
    ~ScratchFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

bool is_filler(const char* word) {
    return !word || !*word || word[0] == '<' || word[0] == '[';
}

// The dictionary file by word; its alternatives ("read(2)") follow the first pronunciation.
Decoder::Lexicon read_lexicon(const std::filesystem::path& path) {
    Decoder::Lexicon lexicon;
    std::ifstream in(path);
    lexicon.reserve(140000);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find_first_of(" \t");
        const auto phones = line.find_first_not_of(" \t", space);
        if (space == 0 || phones == std::string::npos)
            continue;
        std::string word = line.substr(0, space);
        if (auto variant = word.find('('); variant != std::string::npos && variant > 0)
            word.erase(variant);
        lexicon[word].push_back(line.substr(phones));
    }
    return lexicon;
}

// The `count` words of the general model with the highest unigram probability that the
// dictionary can say, as a dictionary file's text.
std::string search_dictionary(ngram_model_t* lm, const Decoder::Lexicon& lexicon,
                              std::size_t count) {
    const auto unigrams = static_cast<int32>(ngram_model_get_counts(lm)[0]);
    std::vector<std::pair<int32, const Decoder::Lexicon::value_type*>> ranked;
    ranked.reserve(static_cast<std::size_t>(unigrams));
    for (int32 wid = 0; wid < unigrams; ++wid) {
        const char* word = ngram_word(lm, wid);
        if (!word)
            continue;
        auto entry = lexicon.find(word);
        if (entry == lexicon.end())
            continue;
        int32 used = 0;
        ranked.emplace_back(ngram_ng_score(lm, wid, nullptr, 0, &used), &*entry);
    }
    count = std::min(count, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count),
                      ranked.end(), [](const auto& a, const auto& b) {
                          return a.first != b.first ? a.first > b.first
                                                    : a.second->first < b.second->first;
                      });
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& [word, pronunciations] = *ranked[i].second;
        for (std::size_t k = 0; k < pronunciations.size(); ++k) {
            text += word;
            if (k > 0)
                text += "(" + std::to_string(k + 1) + ")";
            text += " " + pronunciations[k] + "\n";
        }
    }
    return text;
}

} // namespace

std::unique_ptr<Decoder> Decoder::load(const ModelFiles& model, std::string& error) {
    error = "Speech recognition is temporarily unavailable.";
    if (!model.present())
        return nullptr;
    auto lexicon = read_lexicon(model.dictionary);
    if (lexicon.empty())
        return nullptr;
    const auto hmm = model.acoustic.string();
    const auto lm_path = model.language_model.string();
    // The decoder starts with no words; the search dictionary follows once the general model
    // says which words matter.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-logfn",
                                   "/dev/null", nullptr);
    if (!config)
        return nullptr;
    ps_decoder_t* ps = ps_init(config);
    cmd_ln_free_r(config); // the decoder keeps its own reference
    if (!ps)
        return nullptr;
    ngram_model_t* lm = ngram_model_read(ps_get_config(ps), lm_path.c_str(), NGRAM_AUTO,
                                         logmath_retain(ps_get_logmath(ps)));
    bool ready = false;
    if (lm) {
        ScratchFile dictionary(search_dictionary(lm, lexicon, search_vocabulary));
        ready = !dictionary.path().empty() &&
                ps_load_dict(ps, dictionary.path().c_str(), nullptr, nullptr) >= 0 &&
                ps_set_lm(ps, general_search, lm) >= 0 && ps_set_search(ps, general_search) >= 0;
        ngram_model_free(lm); // the search holds its own reference
    }
    ngram_model_t* general = ready ? ps_get_lm(ps, general_search) : nullptr;
    if (!general) {
        ps_free(ps);
        return nullptr;
    }
    error.clear();
    return std::make_unique<Decoder>(Key{}, ps, ngram_model_retain(general), std::move(lexicon));
}

Decoder::~Decoder() {
    if (in_utterance_)
        ps_end_utt(ps_);
    if (mixed_)
        ngram_model_free(mixed_);
    ngram_model_free(general_);
    ps_free(ps_);
}

bool Decoder::known(const std::string& word) {
    char* pron = ps_lookup_word(ps_, word.c_str());
    const bool found = pron != nullptr;
    ckd_free(pron);
    return found;
}

std::string Decoder::phones_for(const std::string& word) {
    // The first pronunciation only: an alternative would enter the language model as a word.
    if (auto entry = lexicon_.find(word); entry != lexicon_.end() && !entry->second.empty())
        return entry->second.front();
    return pronounce(word);
}

void Decoder::use_hints(const std::vector<std::string>& phrases) {
    if (hints_ && *hints_ == phrases)
        return;
    hints_ = phrases;
    // Words the dictionary lacks get a pronunciation; what can't be said is left out. The search
    // learns new words once, after the last of them.
    auto sequence = hint_sequence(phrases);
    std::vector<std::pair<std::string, std::string>> missing;
    std::vector<std::string> said;
    for (auto& word : sequence) {
        if (!known(word)) {
            if (std::any_of(missing.begin(), missing.end(),
                            [&](auto& m) { return m.first == word; })) {
                said.push_back(std::move(word));
                continue;
            }
            auto phones = phones_for(word);
            if (phones.empty())
                continue;
            missing.emplace_back(word, std::move(phones));
        }
        said.push_back(std::move(word));
    }
    // The decoder takes them in after the last one; the hint search is then built afresh.
    for (std::size_t i = 0; i < missing.size(); ++i)
        if (ps_add_word(ps_, missing[i].first.c_str(), missing[i].second.c_str(),
                        i + 1 == missing.size()) < 0)
            std::erase(said, missing[i].first);
    const auto arpa = hint_arpa(said);
    if (arpa.empty() || !mix(arpa, !missing.empty()))
        ps_set_search(ps_, general_search);
}

void Decoder::prepare() {
    if (mixed_)
        return;
    mix(hint_arpa({"the"}), true);
    hints_.reset();
    ps_set_search(ps_, general_search);
}

bool Decoder::mix(const std::string& arpa, bool new_words) {
    ScratchFile file(arpa);
    if (file.path().empty())
        return false;
    cmd_ln_t* config = ps_get_config(ps_);
    // Every model of a set must count in the decoder's own log scale.
    ngram_model_t* script = ngram_model_read(config, file.path().c_str(), NGRAM_ARPA,
                                             logmath_retain(ps_get_logmath(ps_)));
    if (!script)
        return false;
    const std::string name = "script-" + std::to_string(++script_count_);
    const char* names[2] = {"general", name.c_str()};
    const float32 weights[2] = {general_weight, 1 - general_weight};
    if (mixed_ && !new_words) {
        // The search over the whole vocabulary is the costly part. With no new word, the
        // script's model is swapped inside the set, which the search reads as it goes: the set
        // already maps every word the script can have.
        ngram_model_set_add(mixed_, script, name.c_str(), 1.0f, TRUE);
        if (ngram_model_t* old = ngram_model_set_remove(mixed_, script_name_.c_str(), TRUE))
            ngram_model_free(old);
        script_name_ = name;
        ngram_model_set_interp(mixed_, names, weights);
        return ps_set_search(ps_, hint_searches[active_]) >= 0;
    }
    // A first set, or new words: a set and a search of their own, under the name not in use
    // (replacing the search in use would free it mid-use).
    ngram_model_t* models[2] = {ngram_model_retain(general_), script};
    char general_name[] = "general";
    char* set_names[2] = {general_name, const_cast<char*>(name.c_str())};
    ngram_model_t* mixed = ngram_model_set_init(config, models, set_names, weights, 2);
    if (!mixed) {
        ngram_model_free(models[0]);
        ngram_model_free(models[1]);
        return false;
    }
    const int next = mixed_ ? 1 - active_ : active_;
    if (ps_set_lm(ps_, hint_searches[next], mixed) < 0) {
        ngram_model_free(mixed);
        return false;
    }
    if (mixed_)
        ngram_model_free(mixed_);
    mixed_ = mixed; // our own reference; the search holds another
    script_name_ = name;
    active_ = next;
    return ps_set_search(ps_, hint_searches[active_]) >= 0;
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

int Decoder::speech_tail_frames() {
    return static_cast<int>(cmd_ln_int32_r(ps_get_config(ps_), "-vad_postspeech"));
}

std::vector<Decoder::Word> Decoder::end_utterance() {
    std::vector<Word> words;
    if (!in_utterance_)
        return words;
    in_utterance_ = false;
    if (ps_end_utt(ps_) < 0)
        return words;
    // Segment frames count on from earlier utterances; the last segment (the utterance's end)
    // ends on its last frame, which places the utterance.
    int last_frame = -1;
    for (ps_seg_t* seg = ps_seg_iter(ps_); seg; seg = ps_seg_next(seg)) {
        const char* word = ps_seg_word(seg);
        int start = 0, end = 0;
        ps_seg_frames(seg, &start, &end);
        last_frame = std::max(last_frame, end);
        if (is_filler(word))
            continue;
        std::string text = word;
        if (auto variant = text.find('('); variant != std::string::npos && variant > 0)
            text.erase(variant); // "read(2)": the second pronunciation of "read"
        words.push_back({std::move(text), end});
    }
    const int base = last_frame + 1 - ps_get_n_frames(ps_);
    for (auto& w : words)
        w.end_frame -= base;
    return words;
}

namespace {
std::mutex pool_mutex;
std::condition_variable pool_returned;
std::unique_ptr<Decoder> pooled;
bool pool_loaded = false;
} // namespace

DecoderLease DecoderLease::take(std::string& error) {
    std::unique_lock lock(pool_mutex);
    if (!pool_loaded) {
        pooled = Decoder::load(english_model(), error);
        pool_loaded = pooled != nullptr;
        return DecoderLease(std::move(pooled));
    }
    if (!pool_returned.wait_for(lock, lease_wait, [] { return pooled != nullptr; }))
        error = "Speech recognition is temporarily unavailable.";
    return DecoderLease(std::move(pooled));
}

DecoderLease::~DecoderLease() {
    if (!decoder_)
        return;
    {
        std::lock_guard lock(pool_mutex);
        pooled = std::move(decoder_);
    }
    pool_returned.notify_all();
}

} // namespace speechmac
