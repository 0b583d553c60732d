// The rules around whisper that need no model: resampling, the segmenter (with a scripted text
// source), whisper's text clean-up, word assembly and placement, and the model store's choices.
#include "file_transcription.hpp"
#include "resampler.hpp"
#include "segmenter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

using namespace plugins::speech;

namespace {

// A 220 Hz sine at 16 kHz, standing in for speech wherever only loudness matters.
std::vector<float> tone(double seconds, float amplitude = 0.3f) {
    std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * i / 16000.0));
    return s;
}

// Faint noise instead of digital silence, at most 0.0015 against the tone's 0.3, or 1/200 of it.
// The fixed seed gives the same samples on every run.
std::vector<float> hush(double seconds) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> d(-0.0015f, 0.0015f);
    std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
    for (auto& v : s)
        v = d(gen);
    return s;
}

// Joins two sounds end to end, so that a test can write its timeline as a sum.
std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// The segmenter's and the text rules' cases are shared with the pages' whisper worker, so the two
// engines cut utterances and clean whisper's text alike.
namespace {

// The path is a macro set by the build. If the file can't be read, the parser throws on the empty
// input, so the test fails instead of running without cases.
json shared_cases() {
    std::ifstream in(VELMORA_SEGMENTER_CASES);
    return json::parse(in);
}

// Each piece a 220 Hz sine from phase 0: [seconds, amplitude].
std::vector<float> sound_of(const json& pieces) {
    std::vector<float> s;
    for (const auto& piece : pieces) {
        // Rounded rather than cut, so that a decimal length whose product lands just under a whole
        // number doesn't lose a sample.
        const auto n = static_cast<std::size_t>(std::lround(piece[0].get<double>() * 16000));
        const double amplitude = piece[1].get<double>();
        for (std::size_t i = 0; i < n; ++i)
            s.push_back(static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 220 * double(i) / 16000)));
    }
    return s;
}

// Answers with the utterance's length in tenths of a second, or always the same words.
struct ScriptedSource : TextSource {
    bool constant = false;
    std::size_t calls = 0;
    fw::Result<std::string> transcribe(std::span<const float> s) override {
        ++calls;
        // 1600 samples are a tenth of a second, so an utterance of 24,000 samples reads "heard
        // 15". The text therefore shows where the segmenter cut, while the constant words show
        // what it does when a repeated pass brings nothing new.
        return constant ? std::string("same words") : "heard " + std::to_string(s.size() / 1600);
    }
};

} // namespace

TEST(Segmenter, SharedCases) {
    const json cases = shared_cases();
    // Without this an empty list would run the loop zero times and pass.
    ASSERT_FALSE(cases["segmenter"].empty());
    for (const auto& c : cases["segmenter"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto sound = sound_of(c["sound"]);
        ScriptedSource source;
        source.constant = c["source"] == "constant";
        json events = json::array();
        // Keeps just the type and text of each event, as a pair to compare with the shared file.
        // An event without a text is recorded with null.
        auto emit = std::make_shared<const std::function<void(json)>>(
            [&](json e) { events.push_back({e["type"], e["text"]}); });
        Segmenter seg;
        // Feeds the sound in passes of 100 ms, as if it were arriving live. The last pass is
        // shorter when the length is no multiple of 1600.
        for (std::size_t at = 0; at < sound.size(); at += 1600) {
            const auto pass = std::span(sound).subspan(at, std::min<std::size_t>(1600, sound.size() - at));
            ASSERT_TRUE(seg.tick(pass, source, emit));
        }
        // Cases without a stop check what the ticks alone bring out.
        if (c["stop"].get<bool>()) {
            ASSERT_TRUE(seg.flush(source, emit));
        }
        EXPECT_EQ(events, c["events"]);
        // The number of transcriptions is pinned as well, since the same events could be reached
        // with more runs of the model than needed.
        EXPECT_EQ(source.calls, c["calls"].get<std::size_t>());
    }
}

// Each case is a pair: whisper's raw text and the text expected after cleaning.
TEST(WhisperText, SharedCases) {
    const json cases = shared_cases();
    ASSERT_FALSE(cases["text"].empty());
    for (const auto& c : cases["text"])
        EXPECT_EQ(clean_text(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
}

TEST(Resampler, FilterLengthAndDelayFollowTheRate) {
    // Rates of 16 kHz and below have a single tap, which means no low-pass filter. Above that the
    // length grows with the rate, and is odd so that the filter has a middle tap: 107 taps delay
    // the sound by (107 - 1) / 2 = 53 input samples.
    struct Case {
        double rate;
        std::size_t taps;
    } cases[] = {{44100, 99}, {48000, 107}, {96000, 213}, {16000, 1}, {8000, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(Resampler(c.rate).tap_count(), c.taps) << c.rate;

    // 48 kHz: 16,000 samples a second, a step heard 53 input samples late.
    Resampler r(48000);
    std::vector<float> in(48000, 0.0f), out;
    std::fill(in.begin() + 3000, in.end(), 1.0f);
    r.push(in, out);
    EXPECT_NEAR(static_cast<double>(out.size()), 16000, 1);
    // The filtered step passes half its height at the filter's middle. The step at input 3000 is
    // thus heard at 3053, which at three inputs to one output is about output 1017.7.
    const auto rise = std::find_if(out.begin(), out.end(), [](float v) { return v >= 0.5f; });
    EXPECT_NEAR(static_cast<double>(rise - out.begin()), (3000 + 53) / 3.0, 1);
}

TEST(Resampler, LowRatesAreOnlyInterpolatedAndBlockSizeChangesNothing) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> in(4801);
    for (auto& v : in)
        v = d(gen);

    Resampler same(16000);
    std::vector<float> out;
    same.push(in, out);
    // Interpolating needs the sample on either side, so 4801 inputs give 4800 outputs and the last
    // one is held back for the next push.
    EXPECT_EQ(out, std::vector<float>(in.begin(), in.end() - 1)); // the last waits for the next

    Resampler doubled(8000);
    out.clear();
    doubled.push(std::span(in).first(4), out);
    // Fatal, because the lines below index into the output. At twice the rate, outputs fall on
    // each input and halfway between neighbours.
    ASSERT_GE(out.size(), 5u);
    EXPECT_FLOAT_EQ(out[0], in[0]);
    EXPECT_FLOAT_EQ(out[1], (in[0] + in[1]) / 2);
    EXPECT_FLOAT_EQ(out[2], in[1]);

    for (double rate : {44100.0, 48000.0}) {
        std::vector<float> whole;
        Resampler(rate).push(in, whole);
        // Single samples, a size unrelated to either rate, and 10 ms at 48 kHz, which leaves a
        // last block of one sample (4801 = 10 * 480 + 1). The filter's history and the output
        // position must carry over from push to push for the pieces to match the whole.
        for (std::size_t block : {1u, 7u, 480u}) {
            Resampler r(rate);
            std::vector<float> pieces;
            for (std::size_t at = 0; at < in.size(); at += block)
                r.push(std::span(in).subspan(at, std::min(block, in.size() - at)), pieces);
            ASSERT_EQ(pieces.size(), whole.size()) << rate << " " << block;
            for (std::size_t i = 0; i < whole.size(); ++i)
                ASSERT_NEAR(pieces[i], whole[i], 1e-4) << rate << " " << block << " at " << i;
        }
    }
}

TEST(ModelStore, ModelLanguageAndThreadChoices) {
    // The English model is chosen just for the primary tag "en", in either case and with either
    // separator; "eng" doesn't count. Some tags are mapped to the code whisper knows, such as "nb"
    // to "no" and "fil" to "tl", and an unknown or absent one becomes "auto".
    struct Case {
        std::optional<std::string> tag;
        const char* model;
        const char* code;
    } cases[] = {
        {"en", "ggml-base.en.bin", "en"},     {"EN-gb", "ggml-base.en.bin", "en"},
        {"en_US", "ggml-base.en.bin", "en"},  {"en-US", "ggml-base.en.bin", "en"},
        {"eng", "ggml-base.bin", "auto"},     {"fr-FR", "ggml-base.bin", "fr"},
        {"", "ggml-base.bin", "auto"},        {std::nullopt, "ggml-base.bin", "auto"},
        {"nb-NO", "ggml-base.bin", "no"},     {"yue-HK", "ggml-base.bin", "zh"},
        {"iw", "ggml-base.bin", "he"},        {"xx", "ggml-base.bin", "auto"},
        {"fil", "ggml-base.bin", "tl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag.value_or("(none)"));
        EXPECT_EQ(model_for(c.tag).file, c.model);
        EXPECT_EQ(whisper_language(c.tag), c.code);
    }
    // The expected values are half the first number, rounded down and held to 8: 5 gives 2, and 24
    // gives 8 instead of 12. Zero has no half to go by and gives 4.
    for (auto [p, threads] : {std::pair{0u, 4}, {4u, 2}, {5u, 2}, {6u, 3}, {10u, 5}, {24u, 8}})
        EXPECT_EQ(whisper_threads(p), threads) << p;
}

TEST(FileTranscription, WordsAreBuiltFromTokensAndBracketsDropped) {
    auto piece = [](const char* bytes, double start, double end, float p, std::optional<double> a) {
        return TokenPiece{.aligned = a, .bytes = bytes, .start = start, .end = end, .probability = p};
    };
    // A leading space begins a new word, so " Hel" and "lo" join into one. It ends with its last
    // piece, at 0.3, and takes the lowest probability of its pieces, 0.6. The lone space makes no
    // word.
    const auto words = words_of({
        piece(" Hel", 0.0, 0.2, 0.9f, 0.05),
        piece("lo", 0.2, 0.3, 0.6f, 0.2),
        piece(" ", 0.3, 0.3, 1.0f, 0.3),
        piece(" [MUSIC]", 0.3, 0.5, 0.9f, 0.35),
        piece(" (laughs)", 0.5, 0.6, 0.9f, 0.5),
        piece(" world", 0.6, 0.9, 0.8f, std::nullopt),
    });
    ASSERT_EQ(words.words.size(), 2u);
    EXPECT_EQ(words.words[0].text, "Hello");
    EXPECT_DOUBLE_EQ(words.words[0].end, 0.3);
    EXPECT_FLOAT_EQ(words.words[0].probability, 0.6f);
    EXPECT_EQ(words.words[1].text, "world");
    // One entry for each word kept, taken from its first piece. Dropped brackets must leave no
    // entry behind, or later words would get their neighbours' times.
    EXPECT_EQ(words.aligned, (std::vector<std::optional<double>>{0.05, std::nullopt}));
    EXPECT_TRUE(words_of({piece(" [MUSIC]", 0, 1, 1, 0.1)}).words.empty());
}

TEST(FileTranscription, SpeechSpansFollowTheLoudStretches) {
    // 1 s quiet, 0.5 s speech, 0.1 s quiet (merged), 0.3 s speech, 1 s quiet, 30 ms blip.
    const auto sound = hush(1) + tone(0.5) + hush(0.1) + tone(0.3) + hush(1) + tone(0.03) + hush(1);
    // The two tones cover 1.0 to 1.5 and 1.6 to 1.9, and the short gap between them is bridged, so
    // one span from 1.0 to 1.9 remains. The blip near 2.9 is too short to count, as is the 90 ms
    // tone below.
    const auto spans = speech_spans(sound);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0].start, 1.0, 0.011);
    EXPECT_NEAR(spans[0].end, 1.9, 0.011);
    EXPECT_TRUE(speech_spans(tone(0.09)).empty());
}

TEST(FileTranscription, WordsArePlacedInsideTheirSpans) {
    // In the first case the second word moves from 1.3 back to 1.2, which leaves it 0.3 s of the
    // span. In the second it moves from 1.05 on to 1.08, so the first word still lasts 80 ms.
    // Without spans the last word ends 0.4 s after its start, as in 0.7 to 1.1. A time that lies
    // outside the spans moves into a nearby one: 3.2 becomes 3.4.
    struct Case {
        const char* what;
        std::vector<double> aligned;
        std::vector<SpeechSpan> spans;
        std::vector<std::pair<double, double>> placed;
    } cases[] = {
        {"two words in one half-second span", {1.0, 1.3}, {{1.0, 1.5}}, {{1.0, 1.2}, {1.2, 1.5}}},
        {"the first word's end keeps room for the second",
         {1.0, 1.05},
         {{1.0, 1.5}},
         {{1.0, 1.08}, {1.08, 1.5}}},
        {"no spans: at most 0.4 s, up to the next word", {0.5, 0.7}, {}, {{0.5, 0.7}, {0.7, 1.1}}},
        {"starts never go back", {2.0, 1.0}, {}, {{2.0, 2.0}, {2.0, 2.4}}},
        {"a span just before or just after the time",
         {1.5, 3.2},
         {{1.0, 1.2}, {3.4, 4.0}},
         {{1.0, 1.2}, {3.4, 4.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TranscriptWord> words(c.aligned.size());
        // Pointers into words, which already has its full size and must not grow while they are in
        // use.
        std::vector<TranscriptWord*> refs;
        for (auto& w : words)
            refs.push_back(&w);
        place_words(refs, c.aligned, c.spans);
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_NEAR(words[i].start, c.placed[i].first, 1e-9) << i;
            EXPECT_NEAR(words[i].end, c.placed[i].second, 1e-9) << i;
        }
    }
}

TEST(FileTranscription, FillerPromptsByLanguage) {
    EXPECT_STREQ(filler_prompt("de"),
                 "Ähm, also, ich weiß nicht, äh... Hmm, okay, ähm, ich denke, äh, ja.");
    // A language without a prompt of its own gets the English one. The macro compares the text,
    // not the pointers.
    EXPECT_STREQ(filler_prompt("ja"), filler_prompt("en"));
    EXPECT_STRNE(filler_prompt("fr"), filler_prompt("en"));
}
