// A live screen recording end to end with every real part: the recorder on its own X server with a
// private sound server playing a tone, the screen plugin's bridge and feed, a live session whose
// encoder reads the feed from its socket, and an nginx RTMP server on loopback that receives the
// broadcast. What the feed wrote is kept and read back by velmora-ffmpeg and ffprobe.
// clang-format off
#include <gtest/gtest.h>
#include "live_harness.hpp"
#include "bridge.hpp"
#include "feed_callbacks.hpp"
#include "sound_server.hpp"
// clang-format on

#include "ScreenMac/main_queue.hpp"
#include "plugins/screen.hpp"

#include <fstream>
#include <future>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <regex>

namespace {

using namespace live_test;
namespace bridge = plugins::screen::bridge;
using njson = nlohmann::json;

// An X server of our own, 1280 × 720.
struct XServer {
    std::string display;
    XServer() {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        const char* argv[] = {"Xvfb",    "-displayfd", "3",           "-nolisten", "tcp",
                              "-screen", "0",          "1280x720x24", nullptr};
        pid_t pid = -1;
        posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char buf[32] = {};
        std::size_t got = 0;
        while (got < sizeof buf - 1) {
            const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0 || std::strchr(buf, '\n'))
                break;
            got += static_cast<std::size_t>(n);
        }
        close(fds[0]);
        pid_ = pid;
        display = ":" + std::string(buf).substr(0, std::string(buf).find('\n'));
    }
    ~XServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid_ = -1;
};

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(2ms), true);
}

void pump(std::chrono::milliseconds time) {
    pump_until([] { return false; }, time);
}

// Runs a bridge operation on its own thread (it waits for the recorder, which needs this loop).
template <typename F> auto while_pumping(F operation) {
    auto result = std::async(std::launch::async, std::move(operation));
    pump_until([&] { return result.wait_for(0s) == std::future_status::ready; }, 180s);
    return result.get();
}

// Picks the whole display in the recorder's picker, answered by a key press.
bool pick_display(const std::string& display) {
    speech_test::ChildProcess press({"env", "DISPLAY=" + display, "sh", "-c",
                                     "for i in $(seq 200); do xdotool search --onlyvisible --name "
                                     "'Choose what to record' windowfocus --sync key Return "
                                     "2>/dev/null && exit; sleep 0.1; done"});
    auto picked = while_pumping([] { return bridge::pick(njson{{"mode", "display"}}); });
    return picked && !picked->is_null();
}

njson start_args(const fs::path& file, bool sound) {
    return njson{{"outputPath", file.string()},
                 {"region", nullptr},
                 {"microphone", sound},
                 {"systemAudio", sound},
                 {"live", true}};
}

std::vector<std::string> screen_encoder() {
    return prefix() + std::vector<std::string>{
                          "-probesize",
                          "1000000",
                          "-analyzeduration",
                          "1000000",
                          "-listen",
                          "1",
                          "-f",
                          "matroska",
                          "-i",
                          "{screen}",
                          "-filter_complex",
                          "[0:v:0]scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:"
                          "(ow-iw)/2:(oh-ih)/2,setsar=1,fps=30,format=yuv420p[v];"
                          "[0:a:0]aresample=48000:async=1[a]",
                          "-map",
                          "[v]",
                          "-map",
                          "[a]",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-tune",
                          "zerolatency",
                          "-b:v",
                          "800k",
                          "-maxrate",
                          "800k",
                          "-bufsize",
                          "1600k",
                          "-g",
                          "60",
                          "-force_key_frames",
                          "expr:gte(t,n_forced*2)",
                          "-c:a",
                          "aac",
                          "-b:a",
                          "128k",
                          "-ac",
                          "2",
                          "-f",
                          "mpegts",
                          "-muxdelay",
                          "0",
                          "-flush_packets",
                          "1",
                          "pipe:1"};
}

njson probe(const std::string& what, const fs::path& file) {
    const std::string out =
        test_servers::output_of("ffprobe -v error " + what + " -of json '" + file.string() + "'");
    return out.empty() ? njson::object() : njson::parse(out);
}

class LiveScreenRecording : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x = new XServer();
        setenv("DISPLAY", x->display.c_str(), 1);
        unsetenv("XDG_SESSION_TYPE");
        gtk_init(nullptr, nullptr);
        screenmac::set_main_queue([](std::function<void()> job) {
            auto* heap = new std::function<void()>(std::move(job));
            g_main_context_invoke_full(
                nullptr, G_PRIORITY_DEFAULT,
                +[](gpointer p) -> gboolean {
                    (*static_cast<std::function<void()>*>(p))();
                    return G_SOURCE_REMOVE;
                },
                heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        });
    }
    static void TearDownTestSuite() {
        screenmac::set_main_queue(nullptr);
        delete x;
    }
    static XServer* x;
};
XServer* LiveScreenRecording::x = nullptr;

TEST_F(LiveScreenRecording, TheBroadcastReachesTheRtmpServerAndTheFeedIsAPlayableStream) {
    speech_test::SoundServer sound;
    Harness h("screenrec");
    const fs::path tone = h.folder / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 '" + tone.string() +
                           "' synth 60 sine 440 vol 0.2 2>/dev/null")
                              .c_str()),
              0);
    auto playing = sound.play(tone);
    test_servers::RtmpServer server(h.folder / "srv", false);

    // The session's sink, with a copy of every run of the feed kept on disk.
    const fs::path feed_copy = h.folder / "feed.mkv";
    std::ofstream copy(feed_copy, std::ios::binary);
    std::mutex copy_mutex;
    h.env.install_screen_sink = [&](ScreenSink sink) {
        plugins::screen::set_live_feed([&, sink](std::span<const std::uint8_t> bytes) {
            {
                std::lock_guard lock(copy_mutex);
                copy.write(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<std::streamsize>(bytes.size()));
            }
            sink(bytes);
        });
    };
    auto session =
        h.start(plan(screen_encoder(), false, {relay_to("scr", server.url("scr"))}, true));
    ASSERT_TRUE(session) << session.error().text();

    // A moving picture over the whole screen.
    speech_test::ChildProcess picture(
        {"/usr/bin/python3", std::string(VELMORA_SOURCE_DIR) + "/bench/screen-record/pattern.py", "1280",
         "720"});
    ASSERT_TRUE(pick_display(x->display));
    const fs::path mp4 = h.folder / "take.mp4";
    auto started = while_pumping([&] { return bridge::start(start_args(mp4, true), true, true); });
    ASSERT_TRUE(started.ok()) << started.error().text();
    EXPECT_NE(screenmac::FeedCallbacks::shared().video, nullptr);
    // Records until the broadcast has carried more than 3 s (about 5 s on a quiet machine; a busy
    // one takes longer to open the encoders, and a fixed 5 s then carried too little).
    const auto recording_until = std::chrono::steady_clock::now() + 120s;
    pump(3s);
    while (std::chrono::steady_clock::now() < recording_until &&
           !h.wait_for(*session, 1ms, [](auto& s) { return s.seconds > 3.0; }))
        pump(250ms);
    pump(1s);
    auto stopped = while_pumping([] { return bridge::stop(); });
    ASSERT_TRUE(stopped) << stopped.error().text();
    EXPECT_EQ(screenmac::FeedCallbacks::shared().video, nullptr);
    ASSERT_TRUE(h.wait_for(*session, 60s, [](auto& s) { return s.seconds > 3.0; }));
    live_stop(*h.state, *session);
    auto last = h.wait_over(*session, 90s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, SessionState::ended) << last->error.value_or("");
    server.stop();
    {
        std::lock_guard lock(copy_mutex);
        copy.close();
    }
    plugins::screen::set_live_feed(nullptr);

    // What the RTMP server received: the broadcast's picture and sound.
    const njson got =
        probe("-show_entries stream=codec_type,codec_name,width,height", server.recording("scr"));
    ASSERT_EQ(got["streams"].size(), 2u) << got.dump();
    EXPECT_GT(test_servers::decoded_frames(server.recording("scr")), 60);

    // The feed itself decodes without an error, read from standard input as the encoder reads it.
    const std::string errors = test_servers::output_of(
        std::string("cat '") + feed_copy.string() + "' | " + sidecar_program().string() +
        " -v error -f matroska -i pipe:0 -enc_time_base -1 -fps_mode passthrough -f null - 2>&1");
    EXPECT_EQ(errors, "");
    const njson streams = probe(
        "-show_entries stream=codec_name,width,height,sample_rate,channels,start_time", feed_copy);
    ASSERT_EQ(streams["streams"].size(), 2u) << streams.dump();
    const njson& v = streams["streams"][0];
    const njson& a = streams["streams"][1];
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], 1280);
    EXPECT_EQ(v["height"], 720);
    EXPECT_EQ(a["codec_name"], "pcm_f32le");
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], 2);
    EXPECT_LE(std::abs(std::stod(a["start_time"].get<std::string>()) -
                       std::stod(v["start_time"].get<std::string>())),
              0.25);
    // A keyframe at least every 2 s: the first frame 2 s or more after a keyframe is the next one
    // (times in the stream are whole milliseconds).
    const njson packets = probe("-select_streams v -show_entries packet=pts_time,flags", feed_copy);
    std::optional<double> last_key;
    int keys = 0;
    for (const auto& p : packets["packets"]) {
        const double at = std::stod(p["pts_time"].get<std::string>());
        if (p["flags"].get<std::string>().starts_with("K")) {
            last_key = at;
            ++keys;
        } else if (last_key) {
            EXPECT_LT(at - *last_key, 2.0) << "a frame at " << at << " s";
        }
    }
    EXPECT_GE(keys, 2);
    // The sound is the tone the loudspeaker played, not silence.
    const std::string level =
        test_servers::output_of(sidecar_program().string() + " -v info -i '" + feed_copy.string() +
                                "' -map 0:a -af volumedetect -f null - 2>&1 | grep mean_volume");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(level, m, std::regex(R"(mean_volume: (-?[\d.]+) dB)"))) << level;
    EXPECT_GT(std::stod(m[1]), -30.0);

    // The MP4 was recorded alongside.
    const njson file = probe("-show_entries stream=codec_name,width,height", mp4);
    ASSERT_EQ(file["streams"].size(), 2u) << file.dump();
    EXPECT_EQ(file["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(file["streams"][0]["width"], 1280);
    EXPECT_EQ(file["streams"][1]["codec_name"], "aac");
}

TEST_F(LiveScreenRecording, WithoutASinkTheFileStillRecordsAndARefusedStartLeavesNoFeed) {
    Harness h("screennosink");
    plugins::screen::set_live_feed(nullptr);
    // Nothing picked: the recorder refuses, and the callbacks are gone again.
    auto refused = while_pumping(
        [&] { return bridge::start(start_args(h.folder / "a.mp4", false), true, false); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Choose a screen or window first.");
    EXPECT_EQ(screenmac::FeedCallbacks::shared().video, nullptr);
    EXPECT_EQ(screenmac::FeedCallbacks::shared().audio, nullptr);

    ASSERT_TRUE(pick_display(x->display));
    const fs::path mp4 = h.folder / "b.mp4";
    auto started =
        while_pumping([&] { return bridge::start(start_args(mp4, false), true, false); });
    ASSERT_TRUE(started.ok()) << started.error().text();
    pump(1500ms);
    auto stopped = while_pumping([] { return bridge::stop(); });
    ASSERT_TRUE(stopped) << stopped.error().text();
    EXPECT_GT(test_servers::decoded_frames(mp4), 0); // the file recorded, however busy the machine
}

} // namespace
