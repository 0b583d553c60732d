/*
 * Turns one recording of raw samples into a transcript whose words carry times. The job's scratch
 * file is loaded into memory and deleted, a model is fetched and loaded, and whisper runs over all
 * the samples in one call. Its tokens are then joined into words segment by segment. When every
 * word has an alignment time, the words are moved into the stretches where the sound is loud
 * enough to be speech; otherwise whisper's own token times stay. Progress and cancelling reach
 * whisper through plain callbacks that share one struct on the stack of the running job.
 */
#include "file_transcription.hpp"

#include "whisper_runtime.hpp"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace plugins::speech {
namespace {

// Samples per second. The chunk size and the division by 100 in speech_spans depend on it too: 160
// samples are 10 ms.
constexpr int rate = 16000;

// True for an empty string as well, so words_of can look at the first character of any piece that
// gets past it.
bool is_blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

std::string trim_left(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\n\f\r\v");
    return first == std::string::npos ? std::string() : s.substr(first);
}

// Raw little-endian float samples; a trailing partial sample is ignored. Read straight into the
// samples in one go: an hour of sound is 230 MB, too much to take a character at a time and copy.
fw::Result<std::vector<float>> read_samples(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!in || ec)
        return fw::fail("Couldn't read " + file.string());
    // The division drops a partial sample: 4003 bytes give 1000 samples. An empty file gives an
    // empty vector, not an error, and run handles that case.
    std::vector<float> samples(size / 4);
    const auto bytes = static_cast<std::streamsize>(samples.size() * 4);
    if (!in.read(reinterpret_cast<char*>(samples.data()), bytes) || in.gcount() != bytes)
        return fw::fail("Couldn't read " + file.string());
    return samples;
}

// Detects the spoken language from the first 30 s, or none.
std::optional<std::string> detect_language(const WhisperModel& m, std::span<const float> samples,
                                           int threads) {
    // At most 480000 samples. The spectrogram has to be computed into the model's state first,
    // because the detection below reads it from there.
    const int n = static_cast<int>(std::min<std::size_t>(samples.size(), 30 * rate));
    if (n == 0 || whisper_pcm_to_mel_with_state(m.context.get(), m.state.get(), samples.data(), n,
                                                 threads) != 0)
        return std::nullopt;
    const int id = whisper_lang_auto_detect_with_state(m.context.get(), m.state.get(), 0, threads,
                                                       nullptr);
    if (id < 0)
        return std::nullopt;
    return std::string(whisper_lang_str(id));
}

// Handed to whisper as a raw pointer, so it must live until whisper_full_with_state returns.
struct Callbacks {
    std::function<void(json)> progress;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Returning true makes whisper give up; a job without a cancel flag runs to its end.
bool abort_if_set(void* data) {
    auto* c = static_cast<Callbacks*>(data);
    return c->cancel && c->cancel->load();
}

fw::Result<Transcript> run(const TranscribeJob& job, const ModelSources& sources) {
    auto file = scratch_file(job);
    if (!file)
        return file.error();
    auto read = read_samples(*file);
    std::error_code ec;
    std::filesystem::remove(*file, ec); // gone whether or not it could be read
    if (!read)
        return read.error();
    const std::vector<float>& samples = *read;

    // The model is settled by the requested language, before any detection has run.
    const ModelRow& row = model_for(job.language);
    auto path = ensure_model(job.model_folder, row, sources, job.cancel,
                             [&](std::uint64_t done, std::uint64_t total) {
                                 // Progress is optional, and calling an empty std::function would
                                 // throw.
                                 if (job.progress)
                                     job.progress(transcribe_event::model_progress(done, total));
                             });
    if (!path)
        return path.error();
    // Alignment times come from particular attention heads, which differ between the English-only
    // and the multilingual model, so the preset has to match the file that was loaded.
    const bool english = path->filename().string().ends_with(".en.bin");
    auto model = load_whisper(*path, english ? WHISPER_AHEADS_BASE_EN : WHISPER_AHEADS_BASE);
    if (!model)
        return model.error();
    const int threads = whisper_threads();

    // Left empty for "auto", in which case whisper detects the language during its own run and it
    // is read back at the end.
    std::optional<std::string> code;
    if (job.language)
        if (auto c = whisper_language(job.language); c != "auto")
            code = c;
    std::optional<std::string> detected;
    // The filler prompt is chosen by language before the run starts, so here the language must be
    // detected up front.
    if (job.keep_fillers && !code)
        code = detected = detect_language(*model, samples, threads);

    Callbacks callbacks{job.progress, job.cancel};
    auto p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 5;
    // whisper's parameters hold bare pointers, so this string and the prompt below are named
    // locals that outlive the call, not temporaries.
    const std::string language = code.value_or("auto");
    p.language = language.c_str();
    p.n_threads = threads;
    p.no_context = true;
    // Fills the t0 and t1 of each token, the word times used when alignment is incomplete.
    p.token_timestamps = true;
    p.suppress_blank = true;
    p.print_progress = p.print_realtime = p.print_timestamps = p.print_special = false;
    const std::string prompt = job.keep_fillers ? filler_prompt(code.value_or("en")) : "";
    if (job.keep_fillers)
        p.initial_prompt = prompt.c_str();
    p.progress_callback = [](whisper_context*, whisper_state*, int percent, void* data) {
        auto* c = static_cast<Callbacks*>(data);
        if (c->progress)
            c->progress(transcribe_event::progress(percent));
    };
    p.progress_callback_user_data = &callbacks;
    p.abort_callback = abort_if_set;
    p.abort_callback_user_data = &callbacks;

    whisper_context* ctx = model->context.get();
    whisper_state* state = model->state.get();
    // With no samples whisper is skipped, and the result is a transcript without segments, in the
    // requested language or "en".
    const int rc = samples.empty() ? 0
                                   : whisper_full_with_state(ctx, state, p, samples.data(),
                                                             static_cast<int>(samples.size()));
    // Tested before rc: an aborted run also returns an error code, and would otherwise be reported
    // as a whisper failure.
    if (job.cancel && job.cancel->load())
        return fw::fail("Transcription was cancelled.");
    if (rc != 0)
        return fw::fail("Whisper failed: " +
                        last_whisper_error(("error " + std::to_string(rc)).c_str()));

    Transcript t;
    std::vector<std::optional<double>> aligned;
    const whisper_token eot = whisper_token_eot(ctx);
    const int segments = samples.empty() ? 0 : whisper_full_n_segments_from_state(state);
    for (int s = 0; s < segments; ++s) {
        std::vector<TokenPiece> pieces;
        for (int k = 0; k < whisper_full_n_tokens_from_state(state, s); ++k) {
            const auto data = whisper_full_get_token_data_from_state(state, s, k);
            const char* text = whisper_full_get_token_text_from_state(ctx, state, s, k);
            // Ids from the end-of-text token upwards are control and timestamp tokens, not text.
            if (data.id >= eot || !text)
                continue;
            // whisper counts in hundredths of a second, so 250 becomes 2.5 s; a negative alignment
            // time means there is none.
            pieces.push_back({.aligned = data.t_dtw >= 0 ? std::optional(data.t_dtw / 100.0)
                                                         : std::nullopt,
                              .bytes = text,
                              .start = data.t0 / 100.0,
                              .end = data.t1 / 100.0,
                              .probability = data.p});
        }
        auto words = words_of(pieces);
        // Skipping segments without words lets the code below take front() and back() of each
        // segment's words.
        if (words.words.empty())
            continue;
        TranscriptSegment segment;
        segment.start = static_cast<double>(whisper_full_get_segment_t0_from_state(state, s)) / 100.0;
        segment.end = static_cast<double>(whisper_full_get_segment_t1_from_state(state, s)) / 100.0;
        // The text is rebuilt from the kept words, so it matches them and lacks whatever words_of
        // dropped.
        for (const auto& w : words.words)
            segment.text += (segment.text.empty() ? "" : " ") + w.text;
        segment.words = std::move(words.words);
        // One entry per word across all segments, in the same order as the pointers gathered for
        // place_words.
        aligned.insert(aligned.end(), words.aligned.begin(), words.aligned.end());
        t.segments.push_back(std::move(segment));
    }

    // All or nothing: a single word without an alignment time leaves the whole transcript on token
    // times, as the two kinds are not mixed.
    const bool all_aligned = !aligned.empty() && std::all_of(aligned.begin(), aligned.end(),
                                                             [](auto& a) { return a.has_value(); });
    if (all_aligned) {
        // Pointers into the segments' own vectors, which must not grow or shrink until place_words
        // has written through them.
        std::vector<TranscriptWord*> words;
        std::vector<double> starts;
        for (auto& segment : t.segments)
            for (auto& w : segment.words)
                words.push_back(&w);
        for (auto& a : aligned)
            starts.push_back(*a);
        place_words(words, starts, speech_spans(samples));
        for (auto& segment : t.segments) {
            segment.start = segment.words.front().start;
            segment.end = segment.words.back().end;
        }
        t.timing = "speech";
    }

    if (code) {
        t.language = *code;
    } else if (!samples.empty()) {
        const int id = whisper_full_lang_id_from_state(state);
        t.language = id >= 0 ? whisper_lang_str(id) : "en";
    } else {
        t.language = "en";
    }
    (void)detected;
    t.duration = static_cast<double>(samples.size()) / rate;
    return t;
}

} // namespace

// A piece that starts with a space opens a word and others extend it. " trans" (1.0 to 1.2 s,
// probability 0.9) and "late" (1.2 to 1.5 s, 0.6) become "translate", 1.0 to 1.5 s, 0.6. The
// alignment time is that of the first piece alone.
SegmentWords words_of(const std::vector<TokenPiece>& pieces) {
    struct Building {
        std::string bytes;
        double start, end;
        float probability;
        std::optional<double> aligned;
    };
    std::vector<Building> built;
    for (const auto& piece : pieces) {
        if (is_blank(piece.bytes))
            continue;
        const bool begins = built.empty() || piece.bytes.front() == ' ';
        if (begins) {
            built.push_back({piece.bytes, piece.start, piece.end, piece.probability, piece.aligned});
        } else {
            auto& w = built.back();
            w.bytes += piece.bytes;
            w.end = std::max(w.end, piece.end);
            w.probability = std::min(w.probability, piece.probability);
        }
    }
    SegmentWords out;
    for (const auto& w : built) {
        const auto text = trim_left(w.bytes);
        // Words opening with a bracket are left out together with their alignment entry, so both
        // lists keep the same length.
        if (text.empty() || text.front() == '(' || text.front() == '[')
            continue;
        out.words.push_back(
            TranscriptWord{.start = w.start, .end = w.end, .text = text, .probability = w.probability});
        out.aligned.push_back(w.aligned);
    }
    return out;
}

// Measures loudness in 10 ms chunks, keeps the runs above a threshold taken from the recording
// itself, and returns them in order of time without overlaps.
std::vector<SpeechSpan> speech_spans(std::span<const float> samples) {
    constexpr std::size_t chunk = 160;
    std::vector<double> levels;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        const std::size_t n = std::min(chunk, samples.size() - at);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += double(samples[at + i]) * samples[at + i];
        // The small constant keeps the logarithm finite: pure silence comes out at -120 dB.
        levels.push_back(10 * std::log10(sum / static_cast<double>(n) + 1e-12));
    }
    if (levels.size() < 10)
        return {};
    auto sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double p10 = sorted[sorted.size() / 10], p99 = sorted[sorted.size() * 99 / 100];
    // 12 dB above the quiet level, but at least 10 dB below the loud one. Levels of -60 and -20
    // give -48; in a noisy recording with -30 and -20 the second limit wins, at -30.
    const double threshold = std::min(p10 + 12, p99 - 10);

    std::vector<std::pair<std::size_t, std::size_t>> kept;
    for (std::size_t i = 0; i < levels.size();) {
        if (levels[i] <= threshold) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < levels.size() && levels[end] > threshold)
            ++end;
        // Gaps shorter than 15 chunks (150 ms) are bridged: after a run ending at 20, one starting
        // at 34 extends it and one starting at 35 stands alone.
        if (!kept.empty() && i < kept.back().second + 15)
            kept.back().second = end;
        else
            kept.push_back({i, end});
        i = end;
    }
    std::vector<SpeechSpan> spans;
    // Runs of 40 ms or less are dropped, but only after joining, so short bursts close together
    // can still count as speech.
    for (auto [first, end] : kept)
        if (end - first > 4)
            spans.push_back({first / 100.0, end / 100.0});
    return spans;
}

// Needs one alignment time for each word, and spans in order of time.
void place_words(std::vector<TranscriptWord*>& words, const std::vector<double>& aligned,
                 const std::vector<SpeechSpan>& spans) {
    const std::size_t n = words.size();
    std::vector<double> s(n);
    // Forces the times never to step back: 1.0, 0.8, 1.2 become 1.0, 1.0, 1.2.
    for (std::size_t k = 0; k < n; ++k)
        s[k] = k == 0 ? aligned[0] : std::max(s[k - 1], aligned[k]);

    // The span of each word, walking forwards with a cursor.
    std::vector<std::optional<std::size_t>> span_of(n);
    std::size_t cursor = 0;
    for (std::size_t k = 0; k < n && !spans.empty(); ++k) {
        std::optional<std::size_t> found;
        // A span holding the word wins, then the latest one that ended up to 0.6 s before, then
        // one starting within 0.3 s. With spans 1.0 to 2.0 and 3.0 to 4.0, a word at 2.5 joins the
        // first and one at 2.75 the second.
        for (std::size_t j = cursor; j < spans.size() && !found; ++j)
            if (spans[j].start <= s[k] && s[k] <= spans[j].end)
                found = j;
        for (std::size_t j = spans.size(); j-- > cursor && !found;)
            if (spans[j].end <= s[k] && s[k] - spans[j].end <= 0.6)
                found = j;
        for (std::size_t j = cursor; j < spans.size() && !found; ++j)
            if (spans[j].start >= s[k] && spans[j].start - s[k] <= 0.3)
                found = j;
        // Later words search from this span on, so a word is not put into an earlier span than its
        // predecessor.
        if (found)
            cursor = *found;
        span_of[k] = found;
    }

    for (std::size_t k = 0; k < n;) {
        // A word near no span keeps its alignment start and lasts 0.4 s, or less if the next word
        // is aligned sooner.
        if (!span_of[k]) {
            const double next = k + 1 < n ? s[k + 1] : INFINITY;
            words[k]->start = s[k];
            words[k]->end = std::max(s[k], std::min(s[k] + 0.4, next));
            ++k;
            continue;
        }
        std::size_t run_end = k;
        while (run_end < n && span_of[run_end] == span_of[k])
            ++run_end;
        const auto& span = spans[*span_of[k]];
        const std::size_t m = run_end - k;
        // The least time each word of the run gets: 80 ms, or an equal share when the span is too
        // short, so 10 words in 0.5 s get 50 ms each.
        const double c = std::min((span.end - span.start) / static_cast<double>(m), 0.08);
        double start = span.start;
        for (std::size_t i = k; i < run_end; ++i) {
            const double r = static_cast<double>(run_end - 1 - i);
            words[i]->start = start;
            if (i + 1 == run_end) {
                words[i]->end = span.end;
            } else {
                // A word ends 0.1 s before the next one's alignment, within limits that leave the
                // minimum for itself and for the r words after it. In a span from 1.0 to 2.0 with
                // words aligned at 1.1 and 1.5, the first gets 1.0 to 1.4 and the second 1.4 to
                // 2.0.
                const double high = span.end - r * c;
                // std::clamp requires low not to exceed high, which rounding could break when the
                // words only just fit.
                const double low = std::min(start + c, high);
                words[i]->end = std::clamp(s[i + 1] - 0.1, low, high);
            }
            start = words[i]->end;
        }
        k = run_end;
    }
}

// A prompt full of hesitations leads whisper to write them down instead of tidying them away.
// Codes not in the table, "en" among them, get the English text. The pointers are to string
// literals, so they stay valid.
const char* filler_prompt(const std::string& code) {
    static const std::map<std::string, const char*> prompts = {
        {"de", "Ähm, also, ich weiß nicht, äh... Hmm, okay, ähm, ich denke, äh, ja."},
        {"es", "Eh, bueno, em... no sé, eh. Mmm, vale, ehm, creo que, eh, sí."},
        {"fr", "Euh, alors, je sais pas, euh... Hum, bon, euh, je pense que, euh, oui."},
        {"it", "Ehm, allora, eh... non so, ehm. Mmm, va bene, eh, penso che, ehm, sì."},
        {"nl", "Eh, nou, ik weet het niet, uhm... Hmm, oké, eh, ik denk, uh, ja."},
        {"pt", "Ahn, então, eh... não sei, hum. Ahn, tá bom, eh, eu acho que, hum, sim."},
    };
    auto it = prompts.find(code);
    return it != prompts.end()
               ? it->second
               : "Umm, let me think like, hmm... Okay, here's what I'm, like, thinking. Uh, so, um, yeah.";
}

// The returned function owns its copy of the sources, so it can outlive the caller's.
FileTranscriber whisper_file_transcriber(ModelSources sources) {
    return [sources = std::move(sources)](const TranscribeJob& job) { return run(job, sources); };
}

} // namespace plugins::speech
