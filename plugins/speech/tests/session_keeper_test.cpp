// The one speech session of the program, driven through the plugin's commands as two windows
// would, with an engine that answers when the test says so.
#include "fake_engine.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

using namespace speech_test;
using namespace std::chrono_literals;

namespace {

// The tests send start and stop as a window would and hold back the engine's answer, so a stop or
// a second start can arrive in between. One FakeEngine serves as both the system and the whisper
// engine and lists which starts were stopped, in order. A test first waits until the engine has
// been asked, then lets it answer, and then pumps until the call is ready. The events of each
// channel are compared as a whole, so an extra or misplaced one fails the test.
struct Keeper : ::testing::Test {
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    // Its initialiser uses engine, so it has to be declared after it; it is also destroyed first.
    Harness h{plugins::speech::Parts{.engines = {.system = engine, .whisper = engine},
                                     .transcriber = plugins::speech::real_parts().transcriber}};

    Call start(std::uint32_t id, const std::string& window = "main") {
        return h.send("start", {{"onEvent", channel(id)}}, window);
    }
    // Pumps while it waits, for at most ten seconds. A call still open after that yields "no
    // answer", which fails the caller's comparison instead of blocking in get().
    json wait(const Call& c) {
        EXPECT_TRUE(h.pump_until([&] { return c.ready(); }, 10s));
        return c.ready() ? outcome(c.answer.get()) : json("no answer");
    }
    std::vector<json> states(std::initializer_list<const char*> names) {
        std::vector<json> out;
        for (auto n : names)
            out.push_back(state_event(n));
        return out;
    }
    // Runs before the members are destroyed, so an engine that a test left stuck is let go before
    // the harness is torn down.
    void TearDown() override { engine->release_stuck(); }
};

} // namespace

TEST_F(Keeper, StopWithoutASessionSendsNothing) {
    EXPECT_EQ(outcome(h.call("stop")), nullptr);
    EXPECT_EQ(engine->starts, 0);
}

TEST_F(Keeper, AStartListensAndAStopEndsIt) {
    auto a = start(1);
    ASSERT_TRUE(engine->wait_for_starts(1));
    engine->answer();
    EXPECT_EQ(wait(a), nullptr);
    EXPECT_EQ(outcome(h.call("stop")), nullptr);
    EXPECT_EQ(h.events(1), states({"starting", "listening", "idle"}));
    EXPECT_EQ(engine->stops(), std::vector<int>{1});
}

TEST_F(Keeper, AFailedStartSendsIdleAndFailsWithTheEnginesSentence) {
    auto a = start(1);
    ASSERT_TRUE(engine->wait_for_starts(1));
    engine->answer("Speech recognition doesn't support xx.");
    EXPECT_EQ(wait(a), failure("Speech recognition doesn't support xx."));
    // No listening event: that one is sent only when the engine has come up.
    EXPECT_EQ(h.events(1), states({"starting", "idle"}));
    // The state is idle again: a stop sends nothing more.
    EXPECT_EQ(outcome(h.call("stop")), nullptr);
    EXPECT_EQ(h.events(1), states({"starting", "idle"}));
}

TEST_F(Keeper, StartWhileStartingHandsTheSessionToTheLaterStart) {
    auto a = start(1, "main");
    ASSERT_TRUE(engine->wait_for_starts(1));
    auto b = start(2, "prompter");
    // The engine is asked a second time although the first start has no answer yet, so a start
    // doesn't wait for the one it replaces.
    ASSERT_TRUE(engine->wait_for_starts(2));
    // The first start's engine comes up late: it is stopped again, and the call doesn't fail.
    engine->answer();
    EXPECT_EQ(wait(a), nullptr);
    engine->answer();
    EXPECT_EQ(wait(b), nullptr);

    // The first idle tells this window that it lost the session; the second follows when its own
    // late start is wound up.
    EXPECT_EQ(h.events(1), states({"starting", "idle", "idle"}));
    EXPECT_EQ(h.events(2, "prompter"), states({"starting", "listening"}));
    // Only the superseded engine was stopped; the later session still runs.
    EXPECT_EQ(engine->stops(), std::vector<int>{1});
    EXPECT_EQ(outcome(h.call("stop", json::object(), "prompter")), nullptr);
    EXPECT_EQ(engine->stops(), (std::vector<int>{1, 2}));
    EXPECT_EQ(h.events(2, "prompter"), states({"starting", "listening", "idle"}));
}

TEST_F(Keeper, ASupersededStartThatFailsIsNotAFailure) {
    auto a = start(1);
    ASSERT_TRUE(engine->wait_for_starts(1));
    auto b = start(2);
    ASSERT_TRUE(engine->wait_for_starts(2));
    engine->answer("Timed out starting speech recognition.");
    // The timeout belongs to a start that no longer holds the session, so the call ends without an
    // error; the failure of the later start, below, is reported.
    EXPECT_EQ(wait(a), nullptr);
    engine->answer("Microphone permission was denied.");
    EXPECT_EQ(wait(b), failure("Microphone permission was denied."));
    // The second idle is sent even though this engine never came up.
    EXPECT_EQ(h.events(1), states({"starting", "idle", "idle"}));
    EXPECT_EQ(h.events(2), states({"starting", "idle"}));
}

TEST_F(Keeper, StopWhileStartingSendsIdleAtOnceAndStopsTheEngineWhenItComesUp) {
    auto a = start(1);
    ASSERT_TRUE(engine->wait_for_starts(1));
    EXPECT_EQ(outcome(h.call("stop")), nullptr); // does not wait for the start
    // Checked before the engine answers, which proves that the idle comes from the stop itself.
    // Once the late engine has been stopped, a second one follows.
    EXPECT_EQ(h.events(1), states({"starting", "idle"}));
    engine->answer();
    EXPECT_EQ(wait(a), nullptr);
    EXPECT_EQ(h.events(1), states({"starting", "idle", "idle"}));
    EXPECT_EQ(engine->stops(), std::vector<int>{1});
}

TEST_F(Keeper, StartFromTheOtherWindowEndsTheRunningSessionFirst) {
    auto a = start(1, "main");
    ASSERT_TRUE(engine->wait_for_starts(1));
    engine->answer();
    EXPECT_EQ(wait(a), nullptr);
    auto b = start(2, "prompter");
    ASSERT_TRUE(engine->wait_for_starts(2));
    EXPECT_EQ(engine->stops(), std::vector<int>{1}); // before the new engine was asked
    // A single idle, unlike a takeover during starting: this start had already been answered, so
    // nothing is left to wind up later.
    EXPECT_EQ(h.events(1), states({"starting", "listening", "idle"}));
    engine->answer();
    EXPECT_EQ(wait(b), nullptr);
    EXPECT_EQ(h.events(2, "prompter"), states({"starting", "listening"}));
}

TEST_F(Keeper, StopOfAnEngineThatNeverAnswersReturnsAfterTwoSeconds) {
    auto a = start(1);
    ASSERT_TRUE(engine->wait_for_starts(1));
    engine->answer();
    EXPECT_EQ(wait(a), nullptr);
    // Comes after the start was answered, so that only the stop meets an engine that doesn't
    // reply.
    engine->make_stuck();

    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(h.call("stop")), nullptr);
    // The bound sits a little under two seconds to allow for timer differences; it shows that the
    // stop did wait for the engine before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 1900ms);
    EXPECT_EQ(engine->stops(), std::vector<int>{1}); // asked, and still stuck
    // The window gets its idle although the engine never confirmed the stop.
    EXPECT_EQ(h.events(1), states({"starting", "listening", "idle"}));

    // A new start is not held up by the stuck engine beyond that wait.
    auto b = start(2);
    ASSERT_TRUE(engine->wait_for_starts(2));
    engine->answer();
    EXPECT_EQ(wait(b), nullptr);
    EXPECT_EQ(h.events(2), states({"starting", "listening"}));
}

TEST_F(Keeper, AnEngineThatGivesUpMidSessionReportsItAndTheNextStopCleansUp) {
    auto a = start(1);
    ASSERT_TRUE(engine->wait_for_starts(1));
    engine->answer();
    EXPECT_EQ(wait(a), nullptr);
    // As the system recogniser does after its error budget is spent.
    engine->emit(1, plugins::speech::speech_event::error("The microphone stopped."));
    engine->emit(1, state_event("idle"));
    EXPECT_TRUE(engine->stops().empty()); // the session still counts as running

    auto b = start(2, "prompter");
    ASSERT_TRUE(engine->wait_for_starts(2));
    // The new start stops the engine that gave up, just as it would one still listening.
    EXPECT_EQ(engine->stops(), std::vector<int>{1});
    engine->answer();
    EXPECT_EQ(wait(b), nullptr);
    // Of the two idles at the end, the engine sent the first when it gave up, and the plugin sent
    // the second when the new start ended the old session.
    EXPECT_EQ(h.events(1),
              (std::vector<json>{state_event("starting"),
                                 state_event("listening"),
                                 {{"type", "error"}, {"message", "The microphone stopped."}},
                                 state_event("idle"),
                                 state_event("idle")}));
    EXPECT_EQ(h.events(2, "prompter"), states({"starting", "listening"}));
}
