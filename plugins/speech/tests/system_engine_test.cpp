// The plugin side of the bridge with the real bridge: every start has its own token, so that
// overlapping starts and late stops never reach a session that isn't theirs.
#include "system_engine.hpp"
#include "harness.hpp"
#include "support/sound_server.hpp"

#include <future>
#include <gtest/gtest.h>

using namespace speech_test;
using namespace std::chrono_literals;
using plugins::speech::SystemEngine;
using plugins::speech::SpeechSession;
using plugins::speech::StartRequest;

namespace {

// What one start's emitter received.
struct Inbox {
    std::mutex mutex;
    std::vector<json> events;
    plugins::speech::Emitter emitter() {
        return std::make_shared<const std::function<void(json)>>([this](json e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        });
    }
    std::vector<json> all() {
        std::lock_guard lock(mutex);
        return events;
    }
    bool has_final() {
        for (const auto& e : all())
            if (e["type"] == "final")
                return true;
        return false;
    }
};

struct Tokens : ::testing::Test {
    SoundServer server;
    Harness h{plugins::speech::real_parts()};
    SystemEngine engine;

    // Runs the bridge call on a thread of its own while the test keeps the main loop going.
    template <typename F> auto off_main(F f) {
        auto future = std::async(std::launch::async, std::move(f));
        EXPECT_TRUE(
            h.pump_until([&] { return future.wait_for(0s) == std::future_status::ready; }, 30s));
        return future.get();
    }
    std::unique_ptr<SpeechSession> start(Inbox& inbox) {
        auto started = off_main([&] {
            return engine.start(StartRequest{.language = "en-US", .emit = inbox.emitter()});
        });
        EXPECT_TRUE(started.ok());
        return started.ok() ? std::move(started.value()) : nullptr;
    }
    void stop(std::unique_ptr<SpeechSession>& s) {
        off_main([&] {
            s->stop();
            return 0;
        });
    }
};

} // namespace

TEST(HintText, EachPhraseIsOneLineOfTheBridgesText) {
    struct Case {
        std::vector<std::string> phrases;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"hello world", "Okonkwo"}, "hello world\nOkonkwo"},
        {{"a line\nfeed inside", "next"}, "a line feed inside\nnext"},
        {{"two\n\nfeeds\n"}, "two  feeds "},
        {{std::string("a NUL\0inside", 12)}, "a NUL inside"},
        {{"before", "", "after"}, "before\n\nafter"}, // empty phrases keep their place
        {{"", ""}, "\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plugins::speech::hint_text(c.phrases), c.text) << testing::PrintToString(c.phrases);
}

TEST_F(Tokens, ALateStopOfAnOldSessionNeitherStopsNorSilencesTheNewerOne) {
    SystemEngine::set_hints({"hello world this is a test"});
    Inbox old_inbox, new_inbox;
    auto old_session = start(old_inbox);
    auto new_session = start(new_inbox); // the bridge ends the old session itself
    EXPECT_EQ(server.recordings(), 1);

    stop(old_session); // late: the newer start already owns the bridge
    EXPECT_EQ(server.recordings(), 1);
    auto player = server.play(server.speech("hello world this is a test"));
    ASSERT_TRUE(h.pump_until([&] { return new_inbox.has_final(); }, 20s));
    EXPECT_TRUE(old_inbox.all().empty());

    stop(new_session);
    EXPECT_EQ(server.recordings(), 0);
}

TEST_F(Tokens, OverlappingStartsLeaveNoMicrophoneWithoutAnOwner) {
    Inbox a, b;
    auto first = std::async(std::launch::async, [&] {
        return engine.start(StartRequest{.language = "en-US", .emit = a.emitter()});
    });
    auto second = std::async(std::launch::async, [&] {
        return engine.start(StartRequest{.language = "en-US", .emit = b.emitter()});
    });
    ASSERT_TRUE(h.pump_until(
        [&] {
            return first.wait_for(0s) == std::future_status::ready &&
                   second.wait_for(0s) == std::future_status::ready;
        },
        30s));
    auto one = first.get();
    auto two = second.get();
    ASSERT_TRUE(one.ok() && two.ok());
    EXPECT_EQ(server.recordings(), 1); // the later of the two replaced the earlier

    // Stopping both, in either order, leaves the microphone closed.
    stop(one.value());
    stop(two.value());
    EXPECT_EQ(server.recordings(), 0);
}
