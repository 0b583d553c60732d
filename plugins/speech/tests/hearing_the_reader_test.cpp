// How the system recogniser hears a reader: speech made by espeak-ng plays through a private sound
// server's microphone into the real bridge and plugin, with hints sent as the prompter sends them.
#include "harness.hpp"
#include "support/sound_server.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

using namespace speech_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Part {
    std::string text;
    int pause_ms; // silence after it
};

// A reading made of parts, each followed by its pause; answers the file and when each part starts
// (seconds from the start of the file).
struct Reading {
    std::filesystem::path wav;
    std::vector<double> starts;
    double seconds = 0;
};

double seconds_of(const std::filesystem::path& wav) {
    double d = 0;
    if (FILE* out = popen(("sox --i -D '" + wav.string() + "'").c_str(), "r")) {
        if (std::fscanf(out, "%lf", &d) != 1)
            d = 0;
        pclose(out);
    }
    return d;
}

Reading make_reading(const SoundServer& server, const std::vector<Part>& parts) {
    Reading r;
    std::vector<std::string> join = {"sox"};
    const auto dir = server.folder();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto voice = dir / ("part" + std::to_string(i) + "-voice.wav");
        const auto part = dir / ("part" + std::to_string(i) + ".wav");
        run({"espeak-ng", "-v", "en-us", "-s", "160", "-w", voice.string(), parts[i].text});
        run({"sox", voice.string(), "-r", "16000", "-c", "1", part.string(), "pad", "0",
             std::to_string(parts[i].pause_ms / 1000.0)});
        r.starts.push_back(r.seconds);
        r.seconds += seconds_of(part);
        join.push_back(part.string());
    }
    const auto voice = dir / "reading-voice.wav", hiss = dir / "reading-hiss.wav";
    r.wav = dir / "reading.wav";
    join.push_back(voice.string());
    run(join);
    // The same faint hiss every run (-R), so a reading is heard alike each time.
    run({"sox", "-R", voice.string(), hiss.string(), "synth", "whitenoise", "vol", "0.003"});
    run({"sox", "-m", voice.string(), hiss.string(), r.wav.string()});
    return r;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    return out;
}

// The page's hints: each distinct word once, as its own phrase.
json hints_of(const std::string& text) {
    json phrases = json::array();
    std::set<std::string> seen;
    for (auto& w : words_of(text))
        if (seen.insert(w).second)
            phrases.push_back(w);
    return {{"hints", {{"phrases", phrases}}}};
}

// Events of one session with the time each arrived, in seconds from when the reading began.
struct Heard {
    double at;
    json event;
};

struct Session {
    std::vector<Heard> heard;
    double hinted_at = -1; // when the mid-reading hints went out

    std::vector<Heard> of_type(const std::string& type) const {
        std::vector<Heard> out;
        for (const auto& h : heard)
            if (h.event.value("type", "") == type)
                out.push_back(h);
        return out;
    }
    // What the page would show at the end: every final, then the last partial after them.
    std::string text() const {
        std::string out, partial;
        for (const auto& h : heard) {
            if (h.event["type"] == "final") {
                out += (out.empty() ? "" : " ") + h.event["text"].get<std::string>();
                partial.clear();
            } else if (h.event["type"] == "partial") {
                partial = h.event["text"].get<std::string>();
            }
        }
        return partial.empty() ? out : out + (out.empty() ? "" : " ") + partial;
    }
    // Every event with the time it came, to show how a failed hearing went.
    std::string story() const {
        std::ostringstream out;
        out << std::fixed << std::setprecision(2);
        for (const auto& h : heard)
            out << "  " << h.at << " s  " << h.event.dump() << "\n";
        return out.str();
    }
};

struct Case {
    const char* name;
    std::string hints; // sent before listening
    std::vector<Part> reading;
    std::string later_hints; // sent in the middle of the reading, when set
    double later_at = 0;     // seconds into the reading
    std::function<void(const Session&, const Reading&)> check;
};

std::pair<Session, Reading> listen(const Case& c) {
    SoundServer server;
    const auto reading = make_reading(server, c.reading);
    Harness h(plugins::speech::real_parts());
    Session s;
    EXPECT_EQ(outcome(h.call("set_hints", hints_of(c.hints))), nullptr);
    EXPECT_EQ(outcome(h.call("start", {{"language", "en-US"},
                                       {"engine", nullptr},
                                       {"device", nullptr},
                                       {"onEvent", channel(1)}})),
              nullptr);
    const auto began = Clock::now();
    auto player = server.play(reading.wav);
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - began).count(); };
    std::size_t seen = 0;
    // Until the reading is over and its last utterance has ended: on a busy machine the decoder
    // may run behind the sound, and everything it heard should count.
    auto done = [&] {
        if (since() < reading.seconds)
            return false;
        if (since() > reading.seconds + 30)
            return true;
        return !s.heard.empty() && s.heard.back().event.value("type", "") == "final";
    };
    while (!done()) {
        if (!c.later_hints.empty() && s.hinted_at < 0 && since() >= c.later_at) {
            h.send("set_hints", hints_of(c.later_hints));
            s.hinted_at = since();
        }
        h.pump_for(10ms);
        auto events = h.events(1);
        for (; seen < events.size(); ++seen)
            s.heard.push_back({since(), events[seen]});
    }
    EXPECT_EQ(outcome(h.call("stop")), nullptr);
    auto events = h.events(1);
    for (; seen < events.size(); ++seen)
        s.heard.push_back({since(), events[seen]});
    return {s, reading};
}

const std::string script =
    "Start with the room, because every hard wall sends your voice back to the microphone. A few "
    "cushions and a heavy curtain already make a large difference. Next, place the microphone "
    "close to your mouth but a little to the side.";

// A script of some 110 words whose opening sentence, far behind the reader's hints, is read again.
const std::string opening = "Welcome back to the channel, and thank you for watching this week.";
const std::string later_part =
    "Light matters too, so turn toward the window when you can. Soft light from the front hides "
    "tired eyes and makes colours look natural. If the sun moves during the day, record the "
    "important parts in the morning. Write the way you speak, with short sentences and simple "
    "words. Read every line out loud before the session and mark the places where you stumble. "
    "Keep a glass of water nearby, and take a sip between the sections.";

const std::string name_sentence = "Our producer Okonkwo says the second take is often the best.";

// The share of `said` found in order in what was heard.
double heard_share(const std::string& said, const std::string& heard) {
    const auto a = words_of(said), b = words_of(heard);
    std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1
                                             : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return a.empty() ? 0 : static_cast<double>(lcs[a.size()][b.size()]) / a.size();
}

} // namespace

TEST(HearingTheReader, HintsBiasTheRecogniserWithoutLockingItToTheScript) {
    const std::vector<Case> cases = {
        {"an ad-lib is heard as itself, not as script words",
         script,
         {{"Sorry, my cat just jumped on the desk, give me one second.", 2000}},
         "",
         0,
         [](const Session& s, const Reading&) {
             const auto heard = words_of(s.text());
             const auto adlib = words_of("sorry my cat just jumped on the desk give me one second");
             const auto in_script = words_of(script);
             std::size_t script_only = 0;
             for (auto& w : heard)
                 if (std::count(in_script.begin(), in_script.end(), w) &&
                     !std::count(adlib.begin(), adlib.end(), w))
                     ++script_only;
             ASSERT_FALSE(heard.empty());
             EXPECT_LT(script_only * 3, heard.size()) << s.text();
             // And some of it as itself (espeak-ng's voice is hard on the general model).
             EXPECT_GE(
                 heard_share("sorry my cat just jumped on the desk give me one second", s.text()),
                 2.0 / 12)
                 << s.text();
         }},
        {"a sentence re-read from a hundred words back is heard",
         later_part,
         {{opening, 2000}},
         "",
         0,
         [](const Session& s, const Reading&) {
             EXPECT_GE(heard_share(opening, s.text()), 0.5) << s.text();
         }},
        {"hints sent in the middle of a reading without pauses apply within a second",
         script,
         {{name_sentence, 0},
          {name_sentence, 0},
          {name_sentence, 0},
          {name_sentence, 0},
          {name_sentence, 0},
          {name_sentence, 1500}},
         name_sentence + " " + script,
         5.0,
         [](const Session& s, const Reading& r) {
             // The name is no dictionary word: only the hints sent during the reading can make
             // it heard, and they do while it goes on.
             ASSERT_GE(s.hinted_at, 0);
             ASSERT_LT(s.hinted_at + 1.0, r.starts.back());
             for (const auto& h : s.of_type("partial")) {
                 if (h.at < s.hinted_at) {
                     EXPECT_EQ(h.event["text"].get<std::string>().find("okonkwo"),
                               std::string::npos);
                 }
             }
             const auto heard = words_of(s.text());
             EXPECT_GE(std::count(heard.begin(), heard.end(), "okonkwo"), 1) << s.text();
             // One growing text: the reading has no pause long enough to end the utterance.
             EXPECT_EQ(s.of_type("final").size(), 1u) << s.text();
         }},
        // espeak-ng ends its sound with some 0.35 s of silence of its own: the first pause lasts
        // under a second, the second well over 1.2 s.
        {"a pause under a second ends nothing; 1.2 s without the voice ends the utterance",
         "hello world this is a test the prompter follows the voice",
         {{"hello world this is a test", 600}, {"the prompter follows the voice", 2500}},
         "",
         0,
         [](const Session& s, const Reading& r) {
             const auto finals = s.of_type("final");
             ASSERT_EQ(finals.size(), 1u) << s.text();
             const auto text = finals[0].event["text"].get<std::string>();
             EXPECT_GE(
                 heard_share("hello world this is a test the prompter follows the voice", text),
                 0.5)
                 << text;
             const auto partials = s.of_type("partial");
             ASSERT_FALSE(partials.empty());
             EXPECT_EQ(partials.back().event["text"], text);
             // Its words changed after the second part began; 1.2 s of sound without a change
             // came after that (decoding never runs ahead of the sound).
             EXPECT_GE(finals[0].at, r.starts[1] + 1.2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [session, reading] = listen(c);
        const bool failed_before = ::testing::Test::HasFailure();
        c.check(session, reading);
        if (!failed_before && ::testing::Test::HasFailure())
            std::cout << "What \"" << c.name << "\" heard (" << reading.seconds
                      << " s of sound):\n"
                      << session.story();
    }
}

TEST(HearingTheReader, AStopWhileTheSoundServerHangsReturnsAtOnce) {
    SoundServer server;
    Harness h(plugins::speech::real_parts());
    ASSERT_EQ(outcome(h.call("start", {{"onEvent", channel(1)}})), nullptr);
    server.freeze();
    // Long enough for the recording to be declared lost and reopening to wait on the server.
    h.pump_for(2500ms);
    // The stop must not wait for the server: it returns while the server is still frozen. A
    // watchdog thaws it long after any stop that doesn't wait, so a stop that does wait ends the
    // test with a failure instead of hanging it.
    std::atomic<bool> stopped{false}, thawed_by_watchdog{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !stopped; ++i)
            std::this_thread::sleep_for(100ms);
        if (!stopped) {
            thawed_by_watchdog = true;
            server.thaw();
        }
    });
    EXPECT_EQ(outcome(h.call("stop")), nullptr);
    stopped = true;
    watchdog.join();
    EXPECT_FALSE(thawed_by_watchdog) << "the stop waited for the frozen sound server";
    EXPECT_EQ(h.events(1).back(), state_event("idle"));
    server.thaw();
}
