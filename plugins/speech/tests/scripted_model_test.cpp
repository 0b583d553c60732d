// The scripted models the other tests rely on: whisper.cpp loads them and decodes the chosen
// words, with and without timestamps, and token alignment follows the chosen times.
#include "model_writer.hpp"

#include <gtest/gtest.h>
#include <whisper.h>

#include <cmath>
#include <filesystem>
#include <random>

namespace mw = plugins::speech::model_writer;

namespace {

// The test writes a scripted model to disk, has whisper.cpp decode noise with it and compares the
// words and their aligned times with the script. decode loads the file afresh on each call, first
// for plain text and then with timestamps, for an English-only and a multilingual model. The noise
// holds no speech, so the words can come only from the model.
std::vector<float> noise(double seconds) {
    std::mt19937 gen(7);
    std::normal_distribution<float> n(0, 0.05f);
    std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
    for (auto& v : s)
        v = n(gen);
    return s;
}

struct Decoded {
    std::vector<std::string> words;
    std::vector<double> dtw; // seconds
};

Decoded decode(const std::filesystem::path& file, bool multilingual, bool timestamps) {
    auto cparams = whisper_context_default_params();
    cparams.use_gpu = false;
    if (timestamps) {
        // whisper.cpp can't align tokens while flash attention is on, and the preset of alignment
        // heads has to match the kind of model.
        cparams.flash_attn = false;
        cparams.dtw_token_timestamps = true;
        cparams.dtw_aheads_preset = multilingual ? WHISPER_AHEADS_BASE : WHISPER_AHEADS_BASE_EN;
    }
    whisper_context* ctx = whisper_init_from_file_with_params(file.c_str(), cparams);
    EXPECT_NE(ctx, nullptr);
    Decoded out;
    // EXPECT_NE doesn't leave the function, so a failed load returns empty lists here instead of
    // passing a null context on.
    if (!ctx)
        return out;
    auto p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = 2;
    p.no_timestamps = !timestamps;
    p.single_segment = !timestamps;
    p.token_timestamps = timestamps;
    p.print_progress = false;
    p.language = "en";
    const auto samples = noise(4);
    EXPECT_EQ(whisper_full(ctx, p, samples.data(), static_cast<int>(samples.size())), 0);
    for (int s = 0; s < whisper_full_n_segments(ctx); ++s)
        for (int t = 0; t < whisper_full_n_tokens(ctx, s); ++t) {
            auto data = whisper_full_get_token_data(ctx, s, t);
            // Ids from end-of-text upwards are special and timestamp tokens, not words.
            if (data.id >= whisper_token_eot(ctx))
                continue;
            out.words.push_back(whisper_full_get_token_text(ctx, s, t));
            // t_dtw counts hundredths of a second: 140 becomes 1.4.
            out.dtw.push_back(data.t_dtw / 100.0);
        }
    whisper_free(ctx);
    return out;
}

} // namespace

TEST(ScriptedModel, DecodesTheScriptAndAlignsItWhateverItHears) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "scripted-model";
    std::filesystem::create_directories(dir);
    for (bool multilingual : {false, true}) {
        SCOPED_TRACE(multilingual ? "multilingual" : "English-only");
        const auto file = dir / "model.bin";
        mw::ScriptedModel model{.multilingual = multilingual,
                                .words = {"alpha", "bravo", "charlie"},
                                .times = {0.6, 1.4, 2.5}};
        ASSERT_EQ(mw::write(file, model), "");
        const auto live = decode(file, multilingual, false);
        // The script has bare words; the decoded tokens carry the space before each word.
        EXPECT_EQ(live.words, (std::vector<std::string>{" alpha", " bravo", " charlie"}));
        const auto timed = decode(file, multilingual, true);
        ASSERT_EQ(timed.words, (std::vector<std::string>{" alpha", " bravo", " charlie"}));
        // Alignment enters each word a little before its chosen time, never after it, in order.
        for (std::size_t i = 0; i < model.times.size(); ++i) {
            // For bravo, chosen at 1.4 s, the two bounds accept 1.1 to 1.42 s.
            EXPECT_LE(timed.dtw[i], model.times[i] + 0.02) << timed.words[i];
            EXPECT_GE(timed.dtw[i], model.times[i] - 0.3) << timed.words[i];
            if (i > 0) {
                EXPECT_GT(timed.dtw[i], timed.dtw[i - 1]);
            }
        }
    }
}
