// The engine's hints across the life of sessions, with the real recogniser listening to a private
// sound server's microphone: they belong to the session they were sent for.
#include "SpeechMac/main_queue.hpp"
#include "job_loop.hpp"
#include "speech_engine.hpp"
#include "support/sound_server.hpp"

#include <gtest/gtest.h>

using namespace speechmac;
using namespace std::chrono_literals;

namespace {

// Takes the jobs the bridge posts for the main loop. They run only while Engine::start or
// Engine::stop waits in run_until, on the test's own thread.
speech_test::JobLoop loop;

struct Engine {
    // The one shared engine, so hints and a running session carry over from one Engine object to
    // the next.
    SpeechEngine& engine = SpeechEngine::shared();

    // Starts a session and waits for its answer: the error, or none.
    std::optional<std::string> start(const std::string& language) {
        bool answered = false;
        std::optional<std::string> error;
        engine.start(language, std::nullopt, [](Kind, const std::optional<std::string>&) {},
                     [&](std::optional<std::string> e) {
                         answered = true;
                         error = std::move(e);
                     });
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        // A refused language is answered inside engine.start, and then this returns without
        // running a job. Otherwise the answer comes once the microphone has opened or failed, with
        // a limit of 60 s.
        loop.run_until([&] { return answered || std::chrono::steady_clock::now() > give_up; });
        EXPECT_TRUE(answered);
        return error;
    }
    void stop() {
        bool done = false;
        engine.stop([&] { done = true; });
        loop.run_until([&] { return done; });
    }
};

} // namespace

TEST(SpeechEngineHints, StayForTheSessionTheyWereSentForAndGoWithIt) {
    // Comes before the first start, because it points PULSE_SERVER at its own daemon.
    speech_test::SoundServer server;
    speechmac::set_main_queue([](std::function<void()> job) { loop.post(std::move(job)); });
    const std::vector<std::string> hints = {"Okonkwo", "microphone"};
    struct Case {
        const char* name;
        std::function<void(Engine&)> steps;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {"sent while idle, for the next session",
         [&](Engine& e) {
             e.engine.set_hints(hints);
             EXPECT_EQ(e.start("en-US"), std::nullopt);
         },
         hints},
        {"sent just before a start that replaces the running session",
         [&](Engine& e) {
             EXPECT_EQ(e.start("en-US"), std::nullopt);
             e.engine.set_hints(hints);
             // The replaced session is torn down without clearing the hints, so the new recogniser
             // gets them.
             EXPECT_EQ(e.start("en-GB"), std::nullopt);
         },
         hints},
        {"a start the recogniser refuses drops them",
         [&](Engine& e) {
             e.engine.set_hints(hints);
             EXPECT_EQ(e.start("fr-FR"), "Speech recognition doesn't support fr-FR.");
         },
         {}},
        {"a session that stops takes them along",
         [&](Engine& e) {
             EXPECT_EQ(e.start("en-US"), std::nullopt);
             e.engine.set_hints(hints);
             e.stop();
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        c.steps(e);
        // Compared before the stop below, which would clear the hints of a running session and
        // hide the result.
        EXPECT_EQ(e.engine.hints(), c.after);
        e.stop();
        // stop clears hints only when a session was running; after a refused start this call is
        // what leaves the next case a clean engine.
        e.engine.set_hints({});
    }
    // A start whose microphone can't be opened fails after it began, and drops them too.
    Engine e;
    e.engine.set_hints(hints);
    // A stopped daemon keeps its socket but answers nothing. The language passes this time, so the
    // failure arrives through the recogniser's opened callback, a different path from the "fr-FR"
    // case.
    server.freeze();
    EXPECT_NE(e.start("en-US"), std::nullopt);
    server.thaw();
    EXPECT_EQ(e.engine.hints(), std::vector<std::string>{});
    speechmac::set_main_queue(nullptr);
}
