// The plugin's commands as the page calls them, over the real command router, with a stand-in
// recorder behind the bridge.
#include "harness.hpp"
#include "stand_in.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace screen_test;
using namespace std::chrono_literals;

namespace {

struct Commands : ::testing::Test {
    Commands() {
        // The duration is how long a command waits for the recorder's answer before it gives up;
        // the time-out test below installs again with a much shorter one.
        StandIn::install(2s);
        // Set after install, which by itself leaves calls held until a test replies. The pair is
        // true with the answer's JSON text, or false with the error text.
        StandIn::answer_now = {true, "null"};
    }
    ~Commands() override { StandIn::uninstall(); }
    Harness h;
    // Library paths are resolved below this folder, so the tests look here for the folders a start
    // has made or left alone.
    std::filesystem::path data() const { return h.folder / "data"; }
};

// The start command takes a single parameter named `args`, so its record is wrapped once more.
// Commands such as pick take their keys directly and don't go through this helper.
json start_args(json args) {
    return json{{"args", std::move(args)}};
}

// The numbers are fractions of the picture, not pixels: 0, 0, 1, 1 is the whole picture.
json region(double x, double y, double w, double h) {
    return json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

} // namespace

// The table also pins the order of the checks. A bad output path is refused before a folder is
// made, whereas a bad region, an existing file or a bad camera path is refused when the output's
// folder is already there. A change that moves the folder creation shows up in the folder columns
// even when the error text stays the same.
TEST_F(Commands, StartChecksPathsAndRegionsBeforeTheRecorderIsAsked) {
    // One case needs a file that is already in place, to show that a start refuses to overwrite
    // it.
    std::filesystem::create_directories(data() / "library/Taken");
    std::ofstream(data() / "library/Taken/a.mp4") << "an earlier recording";

    struct Case {
        const char* name;
        json args;
        std::string error;         // empty: the recorder is asked
        const char* folder;        // made afterwards (relative to the data folder), or null
        const char* missing_folder; // not made
    };
    // The slack cases by number: 0.5 + 0.5000005 is 1.0000005, within one millionth of the far
    // edge, so it passes; 0.5 + 0.5001 is 1.0001 and fails. Dot and empty parts are accepted
    // inside a path, but a leading dot is refused although the path would end up in the library.
    const Case cases[] = {
        {"only the library folder", {{"outputPath", "library"}}, "Not a library path: library",
         nullptr, nullptr},
        {"from the root", {{"outputPath", "/library/a.mp4"}}, "Not a library path: /library/a.mp4",
         nullptr, nullptr},
        {"a parent step", {{"outputPath", "library/../x/a.mp4"}},
         "Not a library path: library/../x/a.mp4", nullptr, "x"},
        {"another top folder", {{"outputPath", "media/a.mp4"}}, "Not a library path: media/a.mp4",
         nullptr, "media"},
        {"starting at the current folder", {{"outputPath", "./library/b/a.mp4"}},
         "Not a library path: ./library/b/a.mp4", nullptr, "library/b"},
        {"a plain library path", {{"outputPath", "library/Screen/a.mp4"}}, "", "library/Screen",
         nullptr},
        {"empty and inner dot parts", {{"outputPath", "library//./Dots/a.mp4"}}, "",
         "library/Dots", nullptr},
        {"a region within the slack",
         {{"outputPath", "library/Slack/a.mp4"}, {"region", region(0.5, 0, 0.5000005, 1)}}, "",
         "library/Slack", nullptr},
        {"a region past the slack",
         {{"outputPath", "library/Past/a.mp4"}, {"region", region(0.5, 0, 0.5001, 1)}},
         "The selected region is outside the screen.", "library/Past", nullptr},
        {"a region without width",
         {{"outputPath", "library/Thin/a.mp4"}, {"region", region(0, 0, 0, 1)}},
         "The selected region is outside the screen.", "library/Thin", nullptr},
        {"a region starting left of the picture",
         {{"outputPath", "library/Left/a.mp4"}, {"region", region(-0.1, 0, 0.5, 1)}},
         "The selected region is outside the screen.", "library/Left", nullptr},
        {"a null region", {{"outputPath", "library/Whole/a.mp4"}, {"region", nullptr}}, "",
         "library/Whole", nullptr},
        {"an existing file", {{"outputPath", "library/Taken/a.mp4"}},
         "There's already a file at a.mp4.", "library/Taken", nullptr},
        {"a camera outside the library",
         {{"outputPath", "library/Cam/a.mp4"},
          {"camera", {{"outputPath", "elsewhere/c.mp4"}, {"facing", "user"}, {"bubble", false}}}},
         "Not a library path: elsewhere/c.mp4", "library/Cam", "elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = StandIn::count();
        auto answer = outcome(h.call("start", start_args(c.args)));
        if (c.error.empty()) {
            EXPECT_EQ(answer, json(nullptr));
            EXPECT_EQ(StandIn::count(), before + 1);
        } else {
            EXPECT_EQ(answer, json({{"error", c.error}}));
            // A refused start must not have reached the recorder at all; an error text alone would
            // not prove that, since the recorder can answer with an error too.
            EXPECT_EQ(StandIn::count(), before) << "the recorder was asked";
        }
        if (c.folder) {
            EXPECT_TRUE(std::filesystem::is_directory(data() / c.folder));
        }
        if (c.missing_folder) {
            EXPECT_FALSE(std::filesystem::exists(data() / c.missing_folder));
        }
    }
}

// Mistakes in the types are found while the arguments are read, so they carry the framework's
// argument error and not one of the plugin's own messages.
TEST_F(Commands, StartRefusesMistypedArgumentsWithTheArgumentError) {
    // Null is refused for `live`, a plain bool, although a null region is accepted because that
    // field is optional. A region lacking its height fails as a whole; the missing number is not
    // taken as 0.
    const json cases[] = {
        json::object(),
        {{"microphone", true}},
        {{"outputPath", 3}},
        {{"outputPath", "library/a.mp4"}, {"microphone", "yes"}},
        {{"outputPath", "library/a.mp4"}, {"live", nullptr}},
        {{"outputPath", "library/a.mp4"}, {"region", {{"x", 0}, {"y", 0}, {"width", 1}}}},
        {{"outputPath", "library/a.mp4"}, {"region", region(0, 0, 1, 1)}, {"microphoneDevice", 2}},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.dump());
        auto answer = outcome(h.call("start", start_args(args)));
        // This has to stop the test on failure: without the key, the lookup below would yield null
        // and reading it as a string would throw.
        ASSERT_TRUE(answer.contains("error"));
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with("invalid args `args`"))
            << answer;
    }
    // With the outer `args` key missing, the full text is compared, including the command's name
    // in its plugin form.
    EXPECT_EQ(outcome(h.call("start", json::object()))["error"],
              "invalid args `args` for command `plugin:screen|start`: command "
              "plugin:screen|start missing required key args");
    // Checked once at the end, so it covers the whole table and the call without arguments.
    EXPECT_EQ(StandIn::count(), 0u);
}

// The request is compared as text, so the order of the keys and the form of the numbers count,
// such as 0.0 for the region's y. The unknown key is gone, and `microphone` is written as false
// although the page didn't send it.
TEST_F(Commands, TheRecorderGetsAbsolutePathsAndOnlyTheKeysItNeeds) {
    auto args = json{{"outputPath", "library/Rec/a.mp4"},
                     {"unknown", "ignored"},
                     {"systemAudio", true},
                     {"microphoneDevice", "mic-2"},
                     {"live", true},
                     {"camera", {{"outputPath", "library/Cam/c.mp4"}, {"facing", "user"}, {"bubble", true}}},
                     {"region", region(0.25, 0, 0.5, 1)}};
    ASSERT_EQ(outcome(h.call("start", start_args(args))), json(nullptr));
    auto sent = StandIn::at(0);
    // 3 is the operation number under which the recorder receives a start; the waiting test below
    // relies on the same number.
    EXPECT_EQ(sent.op, 3);
    const auto abs = (data() / "library/Rec/a.mp4").string();
    const auto cam = (data() / "library/Cam/c.mp4").string();
    EXPECT_EQ(sent.request,
              R"({"outputPath":")" + abs +
                  R"(","region":{"x":0.25,"y":0.0,"width":0.5,"height":1.0},"microphone":false,)"
                  R"("microphoneDevice":"mic-2","systemAudio":true,"camera":{"outputPath":")" +
                  cam + R"(","facing":"user","bubble":true},"live":true})");
    // Without live or sound keys: no "live" key at all, and both bools false.
    ASSERT_EQ(outcome(h.call("start", start_args({{"outputPath", "library/Rec/b.mp4"}}))),
              json(nullptr));
    // The optional parts differ when they are absent: region is written as null, while
    // microphoneDevice and camera are left out altogether.
    EXPECT_EQ(StandIn::at(1).request,
              R"({"outputPath":")" + (data() / "library/Rec/b.mp4").string() +
                  R"(","region":null,"microphone":false,"systemAudio":false})");
}

// Both forms are compared as dumped text, which makes the key order part of the check.
TEST_F(Commands, AvailabilityHasItsTwoFormsInKeyOrder) {
    EXPECT_EQ(outcome(h.call("is_available")).dump(),
              R"({"native":true,"webview":false,"backend":"x11","canPickWindow":true,)"
              R"("canSelectRegion":true,"canCaptureSystemAudio":true,"recordsCamera":false,)"
              R"("liveFeed":true,"systemStarts":false,"cameraBeside":true,"extension":"mp4"})");
    // The same command now takes the other form, which adds `liveFeedReason` and `reason`. The
    // keys `cameraBeside` and `extension` keep their values in both.
    StandIn::is_available = 0;
    EXPECT_EQ(outcome(h.call("is_available")).dump(),
              R"({"native":false,"webview":false,"backend":"none","canPickWindow":false,)"
              R"("canSelectRegion":false,"canCaptureSystemAudio":false,"recordsCamera":false,)"
              R"("liveFeed":false,"liveFeedReason":"it needs an X11 session","systemStarts":false,)"
              R"("cameraBeside":true,"extension":"mp4","reason":"Screen recording needs an X11 session."})");
}

// These three commands are answered by the plugin itself, the last one with an error; the zero
// count at the end proves that the recorder was not asked.
TEST_F(Commands, TheDesktopAnswersTheBubbleAndReleaseCommandsWithoutTheRecorder) {
    EXPECT_EQ(outcome(h.call("bubble_allowed")), json({{"allowed", false}}));
    EXPECT_EQ(outcome(h.call("release")), json(nullptr));
    EXPECT_EQ(outcome(h.call("allow_bubble")),
              json({{"error", "Native screen recording isn't available here."}}));
    EXPECT_EQ(StandIn::count(), 0u);
}

// A successful answer is parsed and rebuilt from the known fields, so `extra` is dropped from the
// picked window. A failed answer's text becomes the command's error unchanged, and a null answer
// to pick is passed on as null.
TEST_F(Commands, AnswersAreCheckedAndPassedOnAsRecords) {
    struct Case {
        const char* command;
        json args;
        std::pair<bool, std::string> answer;
        json expected;
    };
    const Case cases[] = {
        {"pick", {{"mode", "window"}}, {true, "null"}, nullptr},
        {"pick", {{"mode", "any"}},
         {true, R"({"width":640,"name":"Window","kind":"window","height":480,"extra":1})"},
         {{"kind", "window"}, {"name", "Window"}, {"width", 640}, {"height", 480}}},
        {"pick", {{"mode", "display"}}, {false, "Stop the current recording first."},
         {{"error", "Stop the current recording first."}}},
        {"snapshot", json::object(), {true, R"({"dataUrl":"data:image/jpeg;base64,AA=="})"},
         {{"dataUrl", "data:image/jpeg;base64,AA=="}}},
        {"stop", json::object(), {true, R"({"durationMs":5012})"}, {{"durationMs", 5012}}},
        {"stop", json::object(), {false, "Not recording."}, {{"error", "Not recording."}}},
        {"stop", json::object(), {true, "not json"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.answer.second);
        StandIn::answer_now = c.answer;
        auto answer = outcome(h.call(c.command, c.args));
        // For unreadable text only the presence of an error is checked, because its wording is not
        // fixed here; the `expected` column is unused for that row.
        if (c.answer.second == "not json") {
            EXPECT_TRUE(answer.contains("error")) << answer;
        } else {
            EXPECT_EQ(answer, c.expected);
        }
    }
    // The first row was the first call, and its request holds the mode and nothing else.
    EXPECT_EQ(StandIn::at(0).request, R"({"mode":"window"})");
}

// The waits depend on each other: a held call times out after 300 ms, and the pauses of 150 ms and
// 50 ms are shorter, so the command under test is still open when it is checked. The 2 s limits
// are only upper bounds for a slow machine.
TEST_F(Commands, AnOperationWaitsForTheOneBeforeAndALateAnswerFindsNobody) {
    StandIn::install(300ms); // every call is held until the test answers it
    // Sent without waiting for the result, so that a second command can be started while this one
    // holds the lock.
    auto pick = h.send("pick", {{"mode", "window"}});
    ASSERT_TRUE(StandIn::wait_for_call(0, 2s));
    auto start = h.send("start", start_args({{"outputPath", "library/Wait/a.mp4"}}));
    // The start waits for the pick's lock: the recorder doesn't see it while the pick is open.
    h.pump_for(150ms);
    EXPECT_EQ(StandIn::count(), 1u);
    // The pick ends by its time-out, as no reply was given. That frees the lock, and only then
    // does the start reach the recorder as call 1.
    ASSERT_TRUE(h.pump_until([&] { return pick.ready(); }, 2s));
    EXPECT_EQ(outcome(pick.answer.get()), json({{"error", "Screen recording didn't respond."}}));
    ASSERT_TRUE(StandIn::wait_for_call(1, 2s));
    auto started = StandIn::at(1);
    EXPECT_EQ(started.op, 3);

    // The pick's answer arrives after its time-out, while the start waits: the start ignores it.
    auto late = StandIn::at(0);
    // A reply names the call it belongs to, and 1 marks success. If it were matched by arrival
    // instead, the start would take the window record as its own answer.
    late.reply(late.call, 1, R"({"kind":"window","name":"Window","width":10,"height":10})");
    h.pump_for(50ms);
    EXPECT_FALSE(start.ready());
    // 0 marks a failure, so the text comes back as the error of the start.
    started.reply(started.call, 0, "Choose a screen or window first.");
    ASSERT_TRUE(h.pump_until([&] { return start.ready(); }, 2s));
    EXPECT_EQ(outcome(start.answer.get()), json({{"error", "Choose a screen or window first."}}));

    // An answer after its time-out while nothing waits is dropped; the next call gets its own.
    auto shot = h.send("snapshot");
    ASSERT_TRUE(h.pump_until([&] { return shot.ready(); }, 2s));
    EXPECT_EQ(outcome(shot.answer.get()), json({{"error", "Screen recording didn't respond."}}));
    auto old_shot = StandIn::at(2);
    old_shot.reply(old_shot.call, 1, R"({"dataUrl":"data:late"})");
    auto stop = h.send("stop");
    ASSERT_TRUE(StandIn::wait_for_call(3, 2s));
    // The old call is answered a second time, now while the stop is waiting. The stop must still
    // end with its own duration and not with the picture data.
    old_shot.reply(old_shot.call, 1, R"({"dataUrl":"data:later"})");
    auto stopping = StandIn::at(3);
    stopping.reply(stopping.call, 1, R"({"durationMs":7})");
    ASSERT_TRUE(h.pump_until([&] { return stop.ready(); }, 2s));
    EXPECT_EQ(outcome(stop.answer.get()), json({{"durationMs", 7}}));
}

// The feed's callbacks are installed before the recorder is asked and have to be taken out again
// on both ways out: a refused start and a stop, even a failed one.
TEST_F(Commands, ALiveStartFeedsTheInstalledSinkUntilStopAndAFailedOneLeavesNoFeed) {
    std::mutex mutex;
    std::vector<std::uint8_t> received;
    plugins::screen::set_live_feed([&](std::span<const std::uint8_t> bytes) {
        // The sink is called from the feed's own thread, so the vector is shared between threads
        // and its size is read under the same lock.
        std::lock_guard lock(mutex);
        received.insert(received.end(), bytes.begin(), bytes.end());
    });
    auto received_size = [&] {
        std::lock_guard lock(mutex);
        return received.size();
    };
    // Four bytes of sps are enough to open a stream; the feed's tests show that a keyframe with
    // three is passed over.
    const std::uint8_t sps[] = {0x67, 0x64, 0x00, 0x28}, pps[] = {0x68}, frame[] = {0, 0, 0, 1, 0x65};

    // Refused by the recorder: the callbacks are removed again and nothing reaches the sink.
    StandIn::answer_now = {false, "Choose a screen or window first."};
    auto args = start_args({{"outputPath", "library/Live/a.mp4"}, {"live", true}});
    EXPECT_EQ(outcome(h.call("start", args)), json({{"error", "Choose a screen or window first."}}));
    // Two sets for one refused start: the first installs the callbacks, the second clears them.
    EXPECT_EQ(StandIn::feed_sets, 2);
    EXPECT_FALSE(StandIn::feed_installed);

    StandIn::answer_now = {true, "null"};
    ASSERT_EQ(outcome(h.call("start", args)), json(nullptr));
    ASSERT_TRUE(StandIn::feed_installed);
    StandIn::audio(nullptr, 10, -1, 48000, 0, 0); // no samples, no channels: ignored
    StandIn::video(frame, sizeof frame, 1000, 1, 640, 360, sps, sizeof sps, pps, sizeof pps);
    // The bytes arrive on another thread some time after the frame is handed over. The result is
    // not looked at here, because a time-out leaves the size at 0 and fails the next check.
    h.pump_until([&] { return received_size() > 0; }, 2s);
    ASSERT_GT(received_size(), 40u);
    EXPECT_EQ(received[0], 0x1A); // the stream's header

    // A stop that fails still ends the feed.
    StandIn::answer_now = {false, "Not recording."};
    EXPECT_EQ(outcome(h.call("stop")), json({{"error", "Not recording."}}));
    EXPECT_FALSE(StandIn::feed_installed);
    // The sink refers to the mutex and vector of this test, so it is removed before they go out of
    // scope.
    plugins::screen::set_live_feed(nullptr);
}
