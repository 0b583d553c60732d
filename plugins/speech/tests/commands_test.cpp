// The plugin's commands as a page calls them: records, argument checks, engine choice and the
// transcription slot. The system recogniser here is the real bridge.
#include "harness.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

using namespace speech_test;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own application,
// empty folders and empty channels. That is why nearly every test can use channel 1 again without
// seeing another test's events.
struct Commands : ::testing::Test {
    Harness h{plugins::speech::real_parts()};
};

// The answer when Whisper is chosen and its model isn't in the application's folders. It still
// says available, since the first start fetches the model; the reason only prepares the user for
// the download.
const json whisper_missing = {
    {"available", true},
    {"backend", "whisper"},
    {"reason", "Uses a local Whisper model; the first start downloads it (147 MB)."}};

} // namespace

TEST_F(Commands, EnginesAreTheSystemRecogniserThenWhisperWhateverTheEnvironmentSays) {
    const json table = json::array({{{"id", "apple"}, {"name", "On-device English recognition"}},
                                    {{"id", "whisper"}, {"name", "Whisper (on this device)"}}});
    EXPECT_EQ(outcome(h.call("engines")), table);
    // The variable stays set for the second call only and gets its old value back when the test
    // ends. The table must not change, though the same variable does change what is_available
    // answers.
    ScopedEnv forced("VX_SPEECH_BACKEND", "whisper");
    EXPECT_EQ(outcome(h.call("engines")), table);
}

// Each row gives the arguments, the value of VX_SPEECH_BACKEND and the whole expected answer.
TEST_F(Commands, AvailabilityAnswersForTheChosenEngineAndLanguage) {
    struct Case {
        json args;
        const char* backend_env;
        json expected;
    };
    // There is no reason key here. The comparison is of whole JSON values, so an answer carrying
    // even an empty reason would fail.
    const json english = {{"available", true}, {"backend", "apple"}};
    // Null and absent arguments must mean the same, and an engine name the plugin doesn't know
    // falls back to the system recogniser. The tag with a zero byte is built with its length, 5,
    // because a plain literal would stop at the zero and arrive as "en".
    const std::vector<Case> cases = {
        {{{"language", nullptr}, {"engine", nullptr}}, nullptr, english},
        {json::object(), nullptr, english},
        {{{"language", "en-GB"}, {"engine", "apple"}}, nullptr, english},
        {{{"engine", "web-speech"}}, nullptr, english},
        {{{"language", "de-DE"}},
         nullptr,
         {{"available", false},
          {"backend", "apple"},
          {"reason", "Speech recognition doesn't support de-DE."}}},
        {{{"language", std::string("en\0US", 5)}},
         nullptr,
         {{"available", false}, {"backend", "apple"}, {"reason", "Invalid language tag."}}},
        {{{"engine", "whisper"}}, nullptr, whisper_missing},
        {{{"engine", "apple"}}, "whisper", whisper_missing},
        {{{"engine", "apple"}}, "Whisper", english}, // only the exact value forces whisper
    };
    for (const auto& c : cases) {
        // A null value unsets the variable, so one left in the developer's shell can't change the
        // row. It is restored at the end of each pass.
        ScopedEnv env("VX_SPEECH_BACKEND", c.backend_env);
        EXPECT_EQ(outcome(h.call("is_available", c.args)), c.expected) << c.args.dump();
    }
}

TEST_F(Commands, MissingOrMistypedArgumentsAreRefusedBeforeTheCommandRuns) {
    struct Case {
        const char* command;
        json args;
        const char* key;
    };
    // Each row has one argument at fault, and key names the one the error must blame. For hints it
    // is the outer argument even when the fault lies deeper, as with phrases that are numbers or a
    // single string.
    const std::vector<Case> cases = {
        {"start", json::object(), "onEvent"},
        {"start", {{"onEvent", channel(1)}, {"language", 5}}, "language"},
        {"start", {{"onEvent", channel(1)}, {"device", true}}, "device"},
        {"start", {{"onEvent", "not a channel"}}, "onEvent"},
        {"input_devices", {{"engine", 1}}, "engine"},
        {"is_available", {{"language", json::array()}}, "language"},
        {"set_hints", json::object(), "hints"},
        {"set_hints", {{"hints", {{"words", json::array()}}}}, "hints"},
        {"set_hints", {{"hints", {{"phrases", "one phrase"}}}}, "hints"},
        {"set_hints", {{"hints", {{"phrases", {1, 2}}}}}, "hints"},
        {"transcribe_file", {{"onEvent", channel(1)}}, "path"},
        {"transcribe_file",
         {{"path", "x"}, {"onEvent", channel(1)}, {"keepFillers", "yes"}},
         "keepFillers"},
        {"transcribe_file", {{"path", "x"}}, "onEvent"},
    };
    for (const auto& c : cases) {
        auto answer = outcome(h.call(c.command, c.args));
        // An assertion and not an expectation: reading the error text of a call that succeeded
        // would throw, and the message with the command and its arguments would be lost.
        ASSERT_TRUE(answer.contains("error")) << c.command << " " << c.args.dump();
        // Only the start of the sentence is fixed, such as "invalid args `hints` for command
        // `plugin:speech|set_hints`". What follows it may change freely.
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
            std::string("invalid args `") + c.key + "` for command `plugin:speech|" + c.command +
            "`"))
            << answer.dump();
    }
    EXPECT_TRUE(h.events(1).empty()); // no start got as far as its channel
}

TEST_F(Commands, HintsAreTakenInEitherFormAndAlwaysSucceed) {
    // The first two values are objects with a phrases list, the last is a bare list of lists. An
    // empty list, an empty phrase, an unknown key, a line break and a zero byte must all pass
    // without an error.
    for (const json& hints :
         {json{{"phrases", json::array()}}, json{{"phrases", {"hello world", ""}}, {"other", 1}},
          json::array({json::array({"a phrase", std::string("x\ny\0z", 5)})})})
        EXPECT_EQ(outcome(h.call("set_hints", {{"hints", hints}})), nullptr) << hints.dump();
}

TEST_F(Commands, AStartTheRecogniserRefusesSendsStartingThenIdleAndFails) {
    struct Case {
        json args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{{"language", "fr-FR"}}, "Speech recognition doesn't support fr-FR."},
        {{{"language", std::string("e\0n", 3)}}, "Invalid language tag."},
        {{{"device", std::string("mic\0x", 5)}}, "Invalid microphone id."},
    };
    // Every case gets its own channel, because the harness keeps all messages for its whole life.
    // On a shared channel the second case would see four events instead of two.
    std::uint32_t id = 1;
    // The case is copied, so that its channel can be added to the arguments.
    for (auto c : cases) {
        c.args["onEvent"] = channel(id);
        EXPECT_EQ(outcome(h.call("start", c.args)), failure(c.error));
        // The whole list is compared, so an extra event, or the two in the other order, fails as
        // well.
        EXPECT_EQ(h.events(id), (std::vector<json>{state_event("starting"), state_event("idle")}));
        ++id;
    }
}

TEST_F(Commands, NoSoundServerAnswersWithItsOwnSentenceNotAPermissionOne) {
    // PulseAudio clients take the server's address from this variable. With a socket path that
    // doesn't exist the connection fails at once, whatever sound server the machine runs. It must
    // stay set for both calls below.
    ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/vx-test/native");
    EXPECT_EQ(outcome(h.call("start", {{"onEvent", channel(1)}})),
              failure("Couldn't reach the sound server (PulseAudio or PipeWire), so no microphone "
                      "can be used."));
    EXPECT_EQ(h.events(1), (std::vector<json>{state_event("starting"), state_event("idle")}));
    EXPECT_EQ(outcome(h.call("input_devices")), json::array()); // a missing list is empty
}

TEST_F(Commands, ScratchPathsAreFreshFilesInTheCacheFolder) {
    auto first = outcome(h.call("transcription_scratch_path"));
    auto second = outcome(h.call("transcription_scratch_path"));
    ASSERT_TRUE(first.is_string() && second.is_string());
    // The test writes nothing between the two calls, so the names must differ without the first
    // file having been filled.
    EXPECT_NE(first, second);
    // The whole name has to match, for example audio-12-0.f32.
    const std::regex name(R"(audio-\d+-\d+\.f32)");
    for (const auto& p : {std::filesystem::path(first.get<std::string>()),
                          std::filesystem::path(second.get<std::string>())}) {
        EXPECT_EQ(p.parent_path(), h.folder / "cache" / "transcribe");
        EXPECT_TRUE(std::regex_match(p.filename().string(), name)) << p;
    }
    // The folder is there by the time a caller has its path, so the caller can write without
    // creating it.
    EXPECT_TRUE(std::filesystem::is_directory(h.folder / "cache" / "transcribe"));
}

TEST_F(Commands, TranscriptionDeletesTheScratchFileItReadsAndRefusesAnyOtherFile) {
    const auto scratch =
        std::filesystem::path(outcome(h.call("transcription_scratch_path")).get<std::string>());
    // Even a folder named like the scratch folder elsewhere is not it.
    const auto elsewhere = h.folder / "data" / "transcribe" / "audio-1-1.f32";
    std::filesystem::create_directories(elsewhere.parent_path());
    for (const auto& file : {scratch, elsewhere})
        std::ofstream(file) << "samples";
    // This file has the right kind of name and the right parent name, but lies under data instead
    // of cache. It must be refused and, as checked next, left on disk.
    EXPECT_EQ(
        outcome(h.call("transcribe_file", {{"path", elsewhere.string()}, {"onEvent", channel(1)}})),
        failure("Not a transcription scratch file."));
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
    // No model here and no source to fetch one from: the file is read and gone all the same.
    EXPECT_EQ(
        outcome(h.call("transcribe_file", {{"path", scratch.string()}, {"onEvent", channel(1)}})),
        failure("Couldn't download the speech model: no model hub is set"));
    // The deletion must not depend on the transcription succeeding: the call above failed for want
    // of a model.
    EXPECT_FALSE(std::filesystem::exists(scratch));
}

// This test doesn't use the fixture, since the leftovers must be on disk before the plugin is set
// up.
TEST(Transcription, LeftoverScratchFilesAreDeletedWhenThePluginStarts) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vx-speech-leftover-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path folder = pattern;
    const auto scratch = folder / "cache" / "transcribe";
    std::filesystem::create_directories(scratch);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // plugin starts.
    std::ofstream(scratch / "audio-1-0.f32") << "left by a cancelled decode";
    std::ofstream(folder / "cache" / "other.bin") << "not the plugin's";
    {
        Harness h(plugins::speech::real_parts(), fw::AppPaths{.data = folder / "data",
                                                              .config = folder / "config",
                                                              .cache = folder / "cache",
                                                              .runtime = folder / "runtime"});
        // Nothing has been pumped yet, so the clean-up has to be done during set-up. The folder
        // itself must remain, as is_empty throws for a missing one.
        EXPECT_TRUE(std::filesystem::is_empty(scratch));
        EXPECT_TRUE(std::filesystem::exists(folder / "cache" / "other.bin"));
    }
    // Removed only after the block has ended the application that uses it. The harness deletes
    // just the folder it made itself, not paths it was given.
    std::filesystem::remove_all(folder);
}

TEST_F(Commands, AMissingScratchFileFailsWithItsErrorAndCancellingNothingIsFine) {
    std::filesystem::create_directories(h.folder / "cache" / "transcribe");
    // The path lies outside the scratch folder, yet the answer is that the file is missing, not
    // that it isn't a scratch file. Null for the optional arguments counts as leaving them out.
    EXPECT_EQ(outcome(h.call("transcribe_file", {{"path", "/tmp/vx-no-such-file.f32"},
                                                 {"language", nullptr},
                                                 {"keepFillers", nullptr},
                                                 {"onEvent", channel(1)}})),
              failure("No such file or directory"));
    EXPECT_EQ(outcome(h.call("cancel_transcription")), nullptr);
}

TEST(Transcription, ANewTranscriptionCancelsTheOneInProgress) {
    // A transcriber that works until its cancel flag is set, so the rule can be seen.
    std::atomic<int> running = 0;
    auto transcriber =
        [&](const plugins::speech::TranscribeJob& job) -> fw::Result<plugins::speech::Transcript> {
        ++running;
        job.progress(plugins::speech::transcribe_event::progress(50));
        // Long enough for the second call to arrive while the first still works, and an upper
        // bound: if the flag were never set, the first would return a transcript and fail the
        // check instead of hanging.
        const auto end = std::chrono::steady_clock::now() + 600ms;
        while (std::chrono::steady_clock::now() < end) {
            if (*job.cancel)
                return fw::fail("Transcription was cancelled.");
            std::this_thread::sleep_for(1ms);
        }
        return plugins::speech::Transcript{.language = "en", .duration = 1.5, .segments = {}};
    };
    Harness h(plugins::speech::Parts{.engines = plugins::speech::real_parts().engines,
                                     .transcriber = transcriber});
    auto args = [](std::uint32_t id) {
        return json{{"path", "/tmp/a.f32"}, {"onEvent", channel(id)}};
    };
    auto first = h.send("transcribe_file", args(1));
    // The second call goes out only once the first is inside the transcriber; otherwise nothing
    // would be in progress to cancel.
    ASSERT_TRUE(h.pump_until([&] { return running == 1; }, 5s));
    auto second = h.send("transcribe_file", args(2));
    ASSERT_TRUE(h.pump_until([&] { return first.ready() && second.ready(); }, 5s));
    EXPECT_EQ(outcome(first.answer.get()), failure("Transcription was cancelled."));
    // A transcript without fitted word times has no `timing` key at all.
    EXPECT_EQ(outcome(second.answer.get()),
              (json{{"language", "en"}, {"duration", 1.5}, {"segments", json::array()}}));
    EXPECT_EQ(h.events(2), (std::vector<json>{{{"type", "progress"}, {"percent", 50}}}));

    // With nothing left in the slot, cancelling does nothing to the next one.
    EXPECT_EQ(outcome(h.call("cancel_transcription")), nullptr);
    // It gets its own uncancelled run of 600 ms. A cancellation remembered from the idle call
    // above would make it fail.
    auto third = h.call("transcribe_file", args(3));
    EXPECT_TRUE(third.ok());
}
