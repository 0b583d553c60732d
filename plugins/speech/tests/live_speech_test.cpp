// The system recogniser end to end: a real sound server, a virtual microphone hearing espeak-ng,
// pocketsphinx, the bridge and the plugin, with the events as a page's channel receives them.
#include "harness.hpp"
#include "support/sound_server.hpp"

#include <future>
#include <gtest/gtest.h>

using namespace speech_test;
using namespace std::chrono_literals;

namespace {

std::vector<json> of_type(const std::vector<json>& events, const std::string& type) {
    std::vector<json> out;
    for (const auto& e : events)
        if (e.value("type", "") == type)
            out.push_back(e);
    return out;
}

json start_args(std::uint32_t id, json device = nullptr) {
    return {
        {"language", nullptr}, {"engine", nullptr}, {"device", device}, {"onEvent", channel(id)}};
}

} // namespace

TEST(LiveSpeech, ReadingTheHintedWordsGivesPartialTextsThenTheFinalText) {
    SoundServer server;
    const auto wav = server.speech("hello world this is a test");
    Harness h(plugins::speech::real_parts());

    EXPECT_EQ(
        outcome(h.call("set_hints", {{"hints", {{"phrases", {"hello world", "this is a test"}}}}})),
        nullptr);
    EXPECT_EQ(outcome(h.call("start", start_args(1))), nullptr);
    auto player = server.play(wav);
    auto played = std::async(std::launch::async, [&] { return player->wait(); });
    ASSERT_TRUE(
        h.pump_until([&] { return played.wait_for(0s) == std::future_status::ready; }, 40s));
    // The player is done when the sound server has the sound, up to a second before the
    // microphone hears its end, and a busy machine's decoder may run further behind: a final text
    // that came before the reading's end is not yet the last. So wait for the last words' final.
    const auto finals_text = [&] {
        std::string text;
        for (const auto& f : of_type(h.events(1), "final"))
            text += (text.empty() ? "" : " ") + f["text"].get<std::string>();
        return text;
    };
    const bool heard_out = h.pump_until(
        [&] {
            auto e = h.events(1);
            return !e.empty() && e.back().value("type", "") == "final" &&
                   finals_text().find("test") != std::string::npos;
        },
        40s);
    EXPECT_TRUE(heard_out) << json(h.events(1)).dump();
    EXPECT_EQ(outcome(h.call("stop")), nullptr);

    const auto events = h.events(1);
    ASSERT_GE(events.size(), 5u) << json(events).dump();
    EXPECT_EQ(events[0], state_event("starting"));
    EXPECT_EQ(events[1], state_event("listening"));
    const auto partials = of_type(events, "partial");
    const auto finals = of_type(events, "final");
    ASSERT_FALSE(partials.empty());
    ASSERT_FALSE(finals.empty()) << json(events).dump();
    EXPECT_NE(finals_text().find("hello world this is a test"), std::string::npos)
        << json(events).dump();
    // Partial texts come first, each one new, and the final settles on the last of them.
    EXPECT_EQ(partials.back()["text"], finals.back()["text"]);
    for (std::size_t i = 1; i < partials.size(); ++i)
        EXPECT_NE(partials[i]["text"], partials[i - 1]["text"]);
    EXPECT_EQ(events.back(), state_event("idle"));
}

TEST(LiveSpeech, DevicesAreTheServersInputsWithoutMonitorsAndAnUnknownIdUsesTheDefault) {
    SoundServer server;
    server.add_microphone("desk", "Desk_Microphone");
    Harness h(plugins::speech::real_parts());

    EXPECT_EQ(outcome(h.call("input_devices", {{"engine", nullptr}})),
              json::array({{{"id", "mic"}, {"name", "Virtual_Microphone"}},
                           {{"id", "desk"}, {"name", "Desk_Microphone"}}}));
    std::uint32_t id = 1;
    for (const char* device : {"desk", "no-such-device"}) {
        EXPECT_EQ(outcome(h.call("start", start_args(id, device))), nullptr) << device;
        EXPECT_EQ(server.recordings(), 1);
        EXPECT_EQ(outcome(h.call("stop")), nullptr);
        EXPECT_EQ(h.events(id), (std::vector<json>{state_event("starting"),
                                                   state_event("listening"), state_event("idle")}));
        ++id;
    }
    EXPECT_EQ(server.recordings(), 0);
}

TEST(LiveSpeech, ALostMicrophoneEndsTheSessionWithAnErrorAndIdle) {
    auto server = std::make_unique<SoundServer>();
    Harness h(plugins::speech::real_parts());
    EXPECT_EQ(outcome(h.call("start", start_args(1))), nullptr);
    server->crash();
    ASSERT_TRUE(h.pump_until([&] { return h.events(1).size() >= 4; }, 20s));
    auto events = h.events(1);
    ASSERT_EQ(events.size(), 4u) << json(events).dump();
    EXPECT_EQ(events[2]["type"], "error");
    EXPECT_TRUE(events[2]["message"].get<std::string>().starts_with("The microphone stopped"))
        << events[2];
    EXPECT_EQ(events[3], state_event("idle"));
    // The plugin still counts the session as running: the next stop cleans up.
    EXPECT_EQ(outcome(h.call("stop")), nullptr);
    EXPECT_EQ(h.events(1).back(), state_event("idle"));
    EXPECT_EQ(h.events(1).size(), 5u);
}
