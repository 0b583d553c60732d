// Whisper in the plugin with a scripted model: file transcription with fitted word times, its
// cancel and refusals, and live listening through a private sound server.
#include "harness.hpp"
#include "model_writer.hpp"
#include "support/sound_server.hpp"
#include "test_hub.hpp"

#include <fstream>
#include <future>
#include <gtest/gtest.h>

using namespace speech_test;
using namespace std::chrono_literals;
namespace mw = plugins::speech::model_writer;

namespace {

// Both the words the model will say and the text the tests expect. A change in their number needs
// the same change in place_model()'s times, as mw::write() refuses lists of different lengths.
const std::vector<std::string> script = {"velmora", "reads", "aloud"};

// The model the pages' language (none: multilingual) or the prompter's ("en-US") asks for.
void place_model(const std::filesystem::path& data, bool multilingual) {
    const auto folder = data / "speech-models";
    std::filesystem::create_directories(folder);
    const auto file = folder / (multilingual ? "ggml-base.bin" : "ggml-base.en.bin");
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
    // without a usable model and fails further down as well.
    ASSERT_EQ(mw::write(file, {.multilingual = multilingual, .words = script, .times = {0.7, 1.1, 1.6}}),
              "");
}

// Speech from espeak-ng as raw 16 kHz float samples, as the pages hand them over.
std::filesystem::path spoken(const std::filesystem::path& dir, const std::string& text) {
    const auto out = dir / "spoken.f32";
    // The text stands between single quotes in a shell command, so it must not contain an
    // apostrophe. The padding adds half a second of silence at both ends.
    const std::string command = "espeak-ng -v en-us -s 150 --stdout '" + text +
                                "' | sox -t wav - -t f32 -r 16000 -c 1 " + out.string() +
                                " pad 0.5 0.5";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return out;
}

// Asks the plugin where to put a recording. Each transcription needs a new path, because the
// plugin deletes the file it was given.
std::filesystem::path scratch(Harness& h) {
    return outcome(h.call("transcription_scratch_path")).get<std::string>();
}

// The default keeps an event without a type from throwing; it simply doesn't match.
std::vector<json> of_type(const std::vector<json>& events, const std::string& type) {
    std::vector<json> out;
    for (const auto& e : events)
        if (e.value("type", "") == type)
            out.push_back(e);
    return out;
}

} // namespace

TEST(WhisperFiles, TheScriptedWordsComeInOrderInsideTheSpeech) {
    Harness h(plugins::speech::real_parts());
    place_model(h.folder / "data", true);
    const auto file = scratch(h);
    // A rename works only within one file system, so the harness folder and the scratch path have
    // to share one.
    std::filesystem::rename(spoken(h.folder, "the quick brown fox jumps"), file);

    const auto transcript = outcome(h.call("transcribe_file", {{"path", file.string()},
                                                               {"language", nullptr},
                                                               {"keepFillers", true},
                                                               {"onEvent", channel(1)}}));
    ASSERT_TRUE(transcript.is_object()) << transcript.dump();
    // The plugin owns the recording once it is handed over, and removes it after use.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(transcript["timing"], "speech");
    EXPECT_EQ(transcript["language"], "en");
    ASSERT_EQ(transcript["segments"].size(), 1u) << transcript.dump();
    const auto& segment = transcript["segments"][0];
    EXPECT_EQ(segment["text"], "velmora reads aloud");
    double last_end = 0;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const auto& w = segment["words"][i];
        EXPECT_EQ(w["text"], script[i]);
        // Words may touch but not overlap: each starts no earlier than the one before it ended.
        EXPECT_GE(w["start"].get<double>(), last_end);
        EXPECT_GE(w["end"].get<double>(), w["start"].get<double>());
        // espeak's speech starts after the half second of padding.
        EXPECT_GE(w["start"].get<double>(), 0.45) << w.dump();
        EXPECT_GT(w["probability"].get<double>(), 0.5);
        last_end = w["end"];
    }
    // The segment takes its start from its first word, so the two must be the same number.
    EXPECT_DOUBLE_EQ(segment["start"], segment["words"][0]["start"]);
    EXPECT_FALSE(of_type(h.events(1), "progress").empty());
}

TEST(WhisperFiles, CancelTinyFilesAndFailuresAreClear) {
    Harness h(plugins::speech::real_parts());
    place_model(h.folder / "data", true);

    // Three bytes are less than one sample.
    auto tiny = scratch(h);
    std::ofstream(tiny) << "abc";
    EXPECT_EQ(outcome(h.call("transcribe_file", {{"path", tiny.string()}, {"onEvent", channel(1)}})),
              (json{{"language", "en"}, {"duration", 0.0}, {"segments", json::array()}}));

    // Minutes of sound, cancelled as soon as whisper reports progress.
    auto longer = scratch(h);
    {
        std::ofstream out(longer, std::ios::binary);
        // 240 seconds at 16 kHz, 3.84 million samples, long enough for the cancel to arrive while
        // whisper is still at work.
        std::vector<float> hiss(16000 * 240, 0.01f);
        out.write(reinterpret_cast<const char*>(hiss.data()), hiss.size() * sizeof(float));
    }
    // send() returns without waiting for the answer, which leaves the test free to cancel in the
    // meantime.
    auto call = h.send("transcribe_file", {{"path", longer.string()}, {"onEvent", channel(2)}});
    // Also ends when the call is answered early, so that an unexpected failure shows up at the
    // checks below instead of as a timeout.
    ASSERT_TRUE(h.pump_until([&] { return !h.events(2).empty() || call.ready(); }, 120s));
    EXPECT_EQ(outcome(h.call("cancel_transcription")), nullptr);
    ASSERT_TRUE(h.pump_until([&] { return call.ready(); }, 120s));
    EXPECT_EQ(outcome(call.answer.get()), failure("Transcription was cancelled."));
    // A cancelled transcription removes its recording too.
    EXPECT_FALSE(std::filesystem::exists(longer));

    // A file that is no model.
    std::ofstream(h.folder / "data" / "speech-models" / "ggml-base.bin") << "not a model";
    auto again = scratch(h);
    // Eight bytes are two samples. That is enough to get past the answer for tiny files and reach
    // the loading of the model, which was overwritten just above.
    std::ofstream(again) << "abcdabcd";
    const auto broken =
        outcome(h.call("transcribe_file", {{"path", again.string()}, {"onEvent", channel(3)}}));
    // Only the beginning is compared, as the rest of the message depends on what the loader
    // reports.
    EXPECT_TRUE(broken.dump().starts_with("{\"error\":\"Couldn't load the speech model: "))
        << broken.dump();
}

TEST(WhisperLive, SpeechGivesPartialsAndAFinalEqualToTheLast) {
    SoundServer server;
    const auto wav = server.speech("velmora reads aloud to everyone");
    // Set before the harness is built, and destroyed after it, so the plugin sees the variable for
    // its whole life.
    ScopedEnv whisper("VX_SPEECH_BACKEND", "whisper");
    Harness h(plugins::speech::real_parts());
    place_model(h.folder / "data", false);

    EXPECT_EQ(outcome(h.call("start", {{"language", "en-US"}, {"onEvent", channel(1)}})), nullptr);
    auto player = server.play(wav);
    // Waiting for the player blocks, so it is done on another thread while this one keeps the main
    // loop going. The future is declared after the player and so is destroyed first, which ends
    // the wait before the player goes.
    auto played = std::async(std::launch::async, [&] { return player->wait(); });
    ASSERT_TRUE(h.pump_until([&] { return played.wait_for(0s) == std::future_status::ready; }, 60s));
    // The final is awaited before stop is called, so it must come from the pause after the speech
    // and not from the stop.
    ASSERT_TRUE(h.pump_until([&] { return !of_type(h.events(1), "final").empty(); }, 60s))
        << json(h.events(1)).dump();
    EXPECT_EQ(outcome(h.call("stop")), nullptr);

    const auto events = h.events(1);
    EXPECT_EQ(events[0], state_event("starting"));
    EXPECT_EQ(events[1], state_event("listening"));
    const auto partials = of_type(events, "partial");
    const auto finals = of_type(events, "final");
    // Fatal, since back() on an empty list below would be undefined.
    ASSERT_FALSE(partials.empty()) << json(events).dump();
    ASSERT_EQ(finals.size(), 1u) << json(events).dump();
    EXPECT_EQ(finals[0]["text"], partials.back()["text"]);
    EXPECT_EQ(finals[0]["text"], "velmora reads aloud");
    EXPECT_EQ(events.back(), state_event("idle"));
}

TEST(WhisperLive, MicrophoneProblemsAreToldInTheirOwnWords) {
    SoundServer server;
    server.add_microphone("deep", "Deep_Microphone");
    ScopedEnv whisper("VX_SPEECH_BACKEND", "whisper");
    Harness h(plugins::speech::real_parts());
    place_model(h.folder / "data", false);
    {
        // The block limits the device name to this one start.
        ScopedEnv device("VX_SPEECH_INPUT_DEVICE", "Nowhere Mic");
        EXPECT_EQ(outcome(h.call("start", {{"onEvent", channel(1)}})),
                  failure("No input device named \"Nowhere Mic\"."));
    }
    // Adds a source with 24-bit samples, which the plugin can't read, to reach the refusal of a
    // format.
    std::system("pactl load-module module-remap-source master=speaker.monitor source_name=wide "
                "format=s24le >/dev/null");
    {
        ScopedEnv device("VX_SPEECH_INPUT_DEVICE", "wide");
        EXPECT_EQ(outcome(h.call("start", {{"onEvent", channel(2)}})),
                  failure("Unsupported microphone format s24le."));
    }
    const auto devices = outcome(h.call("input_devices", {{"engine", "whisper"}}));
    std::vector<std::string> ids;
    for (const auto& d : devices)
        ids.push_back(d["id"]);
    // The 24-bit source is listed all the same: its format is refused at the start, not when
    // listing.
    EXPECT_EQ(ids, (std::vector<std::string>{"mic", "deep", "wide"}));
}

TEST(WhisperLive, AStopWhileTheModelTricklesInEndsAtOnceAndLeavesNothing) {
    // No model is placed in this test, so the start has to fetch one. The hub promises 4096 bytes
    // and sends 1000, so the download can't finish by itself. The hub is declared first so that it
    // outlives the harness.
    Hub trickle(Hub::Manner::stall, std::string(4096, 'x'));
    ScopedEnv whisper("VX_SPEECH_BACKEND", "whisper");
    Harness h(plugins::speech::real_parts({.hub = trickle.origin()}));
    auto start = h.send("start", {{"language", "en-US"}, {"onEvent", channel(1)}});
    ASSERT_TRUE(h.pump_until([&] { return trickle.requests() == 1; }, 20s));
    // The hub counts a request as soon as it accepts the connection. The extra time lets the first
    // bytes arrive, so that the stop falls in the middle of the body.
    h.pump_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(h.call("stop")), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_EQ(h.events(1), (std::vector<json>{state_event("starting"), state_event("idle")}));
    ASSERT_TRUE(h.pump_until([&] { return start.ready(); }, 20s));
    EXPECT_EQ(outcome(start.answer.get()), nullptr); // superseded, so no failure
    // The stop has already reported idle by itself; the abandoned start adds a second idle when it
    // winds down. The test waits for it so that the files are checked after the start has ended.
    ASSERT_TRUE(h.pump_until([&] { return h.events(1).size() == 3; }, 20s));
    EXPECT_EQ(h.events(1).back(), state_event("idle"));
    const auto models = h.folder / "data" / "speech-models";
    // Neither the partial download nor a file under the final name may stay, or a later start
    // could take it for a model.
    EXPECT_FALSE(std::filesystem::exists(models / "ggml-base.en.bin.part"));
    EXPECT_FALSE(std::filesystem::exists(models / "ggml-base.en.bin"));
}
