/*
 * Splits incoming sound into utterances and sends their text as events. tick tracks the noise
 * floor to notice speech, then has the buffered utterance transcribed anew and sends a partial
 * when the text changed. A quiet end makes the latest text final, cut splits an utterance that
 * runs on without a pause, and flush closes what is left. buffer, last and speech describe the
 * current utterance between calls. clean_text is a separate helper that takes bracketed parts and
 * runaway repetition out of a text.
 */
#include "segmenter.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace plugins::speech {
namespace {

constexpr std::size_t frame = 1600;       // 100 ms
constexpr std::size_t pre_roll = 8000;    // 0.5 s kept while nobody speaks
constexpr std::size_t min_utterance = 8000;
constexpr std::size_t quiet_span = 11200; // 0.7 s
// 6 s; beyond this an utterance without a quiet end is cut. The search covers its last 1.5 s in 50
// ms windows, 25 ms apart.
constexpr std::size_t long_utterance = 96000;
constexpr std::size_t cut_search = 24000, cut_window = 800, cut_step = 400;
constexpr std::size_t flush_minimum = 4000;

float rms(std::span<const float> s) {
    if (s.empty())
        return 0;
    double sum = 0;
    for (float v : s)
        sum += double(v) * v;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(s.size())));
}

void send(const Emitter& emit, json event) {
    if (emit && *emit)
        (*emit)(std::move(event));
}

} // namespace

float Segmenter::threshold() const {
    // The lower bound keeps faint noise in a very quiet room from counting as speech.
    return std::max(2 * floor, 0.002f);
}

bool Segmenter::quiet_end() const {
    // More than the seven frames checked below must be there, which also keeps end - frame from
    // going below zero.
    if (buffer.size() <= quiet_span)
        return false;
    const float limit = threshold();
    for (std::size_t i = 0; i < 7; ++i) {
        const std::size_t end = buffer.size() - i * frame;
        if (rms(std::span(buffer).subspan(end - frame, frame)) > limit)
            return false;
    }
    return true;
}

fw::Result<void> Segmenter::tick(std::span<const float> s, TextSource& source, const Emitter& emit) {
    for (std::size_t at = 0; at < s.size(); at += frame) {
        const float m = rms(s.subspan(at, std::min(frame, s.size() - at)));
        // Falls at once but rises by only 0.5% of the gap per frame, so speech hardly lifts it:
        // floor 0.001 and a frame at 0.1 give 0.001495.
        if (m < floor)
            floor = std::max(m, 0.0001f);
        else
            floor = 0.995f * floor + 0.005f * m;
        if (m > threshold())
            speech = true;
    }
    buffer.insert(buffer.end(), s.begin(), s.end());
    // Until speech is noticed only the last half second is kept, so the start of the first word
    // isn't lost.
    if (!speech) {
        if (buffer.size() > pre_roll)
            buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(pre_roll));
        return {};
    }
    if (buffer.size() < min_utterance)
        return {};
    const bool quiet = quiet_end();
    // A quiet end takes precedence, since finalise empties the buffer anyway.
    if (!quiet && buffer.size() > long_utterance)
        return cut(source, emit);
    auto text = source.transcribe(buffer);
    if (!text)
        return text.error();
    // An empty result leaves last alone, so finalise can still send the earlier text.
    if (!text->empty() && *text != last) {
        last = *text;
        send(emit, speech_event::partial(last));
    }
    if (quiet)
        finalise(emit);
    return {};
}

// Expects a buffer longer than long_utterance; length - cut_window would wrap on a very short one.
// The cut falls in the middle of the quietest window, and the sound after it stays as the start of
// the next utterance, with speech still set. If transcribing fails, nothing is removed.
fw::Result<void> Segmenter::cut(TextSource& source, const Emitter& emit) {
    const std::size_t length = buffer.size();
    std::size_t point = length;
    float lowest = 0;
    bool found = false;
    for (std::size_t start = length > cut_search ? length - cut_search : 0;
         start < length - cut_window; start += cut_step) {
        const float m = rms(std::span(buffer).subspan(start, cut_window));
        if (!found || m < lowest) {
            found = true;
            lowest = m;
            point = start + cut_step;
        }
    }
    auto text = source.transcribe(std::span(buffer).first(point));
    if (!text)
        return text.error();
    if (!text->empty())
        send(emit, speech_event::final_text(*text));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(point));
    last.clear();
    return {};
}

void Segmenter::finalise(const Emitter& emit) {
    if (!last.empty())
        send(emit, speech_event::final_text(last));
    last.clear();
    buffer.clear();
    speech = false;
}

fw::Result<void> Segmenter::flush(TextSource& source, const Emitter& emit) {
    // A remainder of 0.25 s or less isn't transcribed again, but text already in last is still
    // sent as final.
    if (speech && buffer.size() > flush_minimum) {
        auto text = source.transcribe(buffer);
        if (!text)
            return text.error();
        if (!text->empty())
            last = *text;
    }
    finalise(emit);
    return {};
}

// Both kinds of bracket share one depth, so "(a]" closes too. A closing bracket with none open is
// kept, and an opening one never closed drops the rest of the text.
std::string strip_brackets(const std::string& text) {
    std::string out;
    int depth = 0;
    for (char c : text) {
        if (c == '[' || c == '(') {
            ++depth;
        } else if ((c == ']' || c == ')') && depth > 0) {
            --depth;
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

namespace {

std::vector<std::string> split_words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::string join(const std::vector<std::string>& words, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += (i ? " " : "") + words[i];
    return out;
}

std::string comparable(const std::string& word) {
    std::string out;
    for (unsigned char c : word)
        if (std::isalnum(c) || c >= 0x80)
            out += static_cast<char>(std::tolower(c));
    return out;
}

} // namespace

// Cuts the text where it begins to loop: when five words in a row have occurred before, or when a
// phrase of one to four words comes three times running. "Yes, yes yes" becomes "Yes,", while "no
// no" stays. Everything from the cut on is dropped, and the words left are joined by single
// spaces.
std::string drop_repeats(const std::string& text) {
    const auto written = split_words(text);
    const std::size_t w = written.size();
    if (w < 2)
        return join(written, w);
    std::vector<std::string> key;
    for (const auto& word : written)
        key.push_back(comparable(word));
    auto same = [&](std::size_t a, std::size_t b, std::size_t n) {
        return std::equal(key.begin() + a, key.begin() + a + n, key.begin() + b);
    };
    for (std::size_t i = 1; i < w; ++i) {
        if (i + 5 <= w) {
            // From the sixth word on, the earlier run must end before i; nearer the start only the
            // run at 0 is tried, and it may overlap.
            const std::size_t last_start = i >= 5 ? i - 5 : 0;
            for (std::size_t s = 0; s <= last_start; ++s)
                if (same(s, i, 5))
                    return join(written, i);
        }
        for (std::size_t r = 1; r <= 4; ++r)
            if (i >= r && i + 2 * r <= w && same(i - r, i, r) && same(i, i + r, r))
                return join(written, i);
    }
    return join(written, w);
}

std::string clean_text(const std::string& text) {
    // Brackets go first, since a marker between two repeats would hide the repetition.
    return drop_repeats(strip_brackets(text));
}

} // namespace plugins::speech
