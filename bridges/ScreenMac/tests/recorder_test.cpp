// The recorder on a real X server (Xvfb with two screens of different sizes), driven through the
// C interface as the plugin drives it, with the picker answered by key presses from xdotool.
#include "ScreenMac/main_queue.hpp"
#include "ScreenMac/screen_bridge.h"
#include "media_probe.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the recorder from pick to finished file against a private Xvfb server. call() sends an
// operation and turns the GLib main loop until on_reply fills the shared answer; pick() and
// start() build on it, and a separate xdotool process presses the picker's keys meanwhile. The
// suite starts the server, points DISPLAY at it, initialises GTK and routes the recorder's main
// queue into the same loop, in that order. A pick has to succeed before a snapshot or a recording
// can, and it lasts from one call to the next.
extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Starts a program found through PATH with this process's environment and returns without waiting,
// so the caller has to reap it. A given out_fd becomes descriptor 3 in the child. The argument
// pointers borrow from args, which outlives the spawn.
pid_t spawn(const std::vector<std::string>& args, int out_fd = -1) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 3);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

using screen_tests::media_ms;
using screen_tests::output_of;

// One X server for the whole run: screen 0 is 2000 × 1000, screen 1 5120 × 2880.
struct Server {
    pid_t pid = -1;
    std::string display;
    Server() {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("no pipe");
        pid = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "2000x1000x24",
                     "-screen", "1", "5120x2880x24"},
                    fds[1]);
        // With this end left open, the read below would not see the end of the pipe if Xvfb quit
        // before writing.
        close(fds[1]);
        char buf[32] = {};
        std::size_t got = 0;
        // The number may come in pieces, so reading goes on until the newline; the zeroed buffer
        // keeps its last byte free and stays a terminated string. A 7 and a newline become ":7",
        // to which the tests add ".0" or ".1" for the screen.
        while (got < sizeof buf - 1) {
            ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0 || std::strchr(buf, '\n'))
                break;
            got += static_cast<std::size_t>(n);
        }
        close(fds[0]);
        display = ":" + std::string(buf).substr(0, std::string(buf).find('\n'));
    }
    ~Server() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

Server* server = nullptr;

struct Answer {
    bool done = false;
    bool ok = false;
    std::string text;
    std::uint64_t call = 0;
} answer;

void on_reply(std::uint64_t call, std::int32_t ok, const char* message) {
    answer = Answer{true, ok != 0, message ? message : "", call};
}

std::uint64_t next_call = 0;

// Calls the recorder and runs the main loop until it answers; `while_waiting` runs once the call
// is made (to answer the picker).
std::pair<bool, std::string> call(int op, const std::string& request,
                                  std::function<void()> while_waiting = nullptr,
                                  std::chrono::seconds limit = 20s) {
    // Cleared before the request goes out, because the answer may come before vx_screen_call
    // returns.
    answer = Answer{};
    const auto id = ++next_call;
    vx_screen_call(op, id, request.c_str(), on_reply);
    if (while_waiting)
        while_waiting();
    const auto end = std::chrono::steady_clock::now() + limit;
    // A turn of the loop that finds nothing to do is followed by a 2 ms sleep. When the time runs
    // out, the result is a failure with an empty text.
    while (!answer.done && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(2ms), true);
    EXPECT_TRUE(answer.done) << "no answer to op " << op;
    EXPECT_EQ(answer.call, id);
    return {answer.ok, answer.text};
}

void pump(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(2ms), true);
}

// Presses a key in the picker once it shows (the picker always opens on screen 0).
std::function<void()> press(const std::string& key) {
    // Has to return at once, as the picker needs the caller to go back to turning the loop. The
    // shell tries up to 100 times with 0.1 s between, and a detached thread reaps it.
    return [key] {
        // Tried again until it lands: a search may meet a picker that is just going away.
        pid_t pid = spawn({"env", "DISPLAY=" + server->display + ".0", "sh", "-c",
                           "for i in $(seq 100); do xdotool search --onlyvisible --name "
                           "'Choose what to record' windowfocus --sync key " + key +
                               " 2>/dev/null && exit; sleep 0.1; done"});
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    };
}

std::pair<bool, std::string> pick(const std::string& mode, const std::string& key) {
    return call(1, json{{"mode", mode}}.dump(), press(key));
}

std::pair<bool, std::string> start(const std::string& path, json extra = json::object()) {
    json args = {{"outputPath", path}, {"region", nullptr}, {"microphone", false},
                 {"systemAudio", false}};
    // Top-level keys in extra replace the defaults, so a region given there takes the place of the
    // null one.
    args.update(extra);
    return call(3, args.dump());
}

std::pair<bool, std::string> ok(std::string text) {
    return {true, std::move(text)};
}
std::pair<bool, std::string> failed(std::string text) {
    return {false, std::move(text)};
}


std::string video_size(const std::filesystem::path& file) {
    auto info = output_of(std::string(VELMORA_FFMPEG) + " -hide_banner -i '" + file.string() +
                          "' 2>&1");
    std::smatch m;
    // Two digits are needed before the x, so a hexadecimal tag such as 0x31 isn't taken for the
    // size; the match can't leave the video stream's line.
    if (std::regex_search(info, m, std::regex(R"(Video: h264[^\n]*?(\d{2,5}x\d{2,5}))")))
        return m[1];
    return "none in: " + info;
}

class Recorder : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new Server();
        // Has to come before gtk_init, which connects to the display named here.
        setenv("DISPLAY", (server->display + ".0").c_str(), 1);
        unsetenv("XDG_SESSION_TYPE");
        gtk_init(nullptr, nullptr);
        // GLib takes a bare pointer, so the job moves to the heap; it runs once and the destroy
        // callback deletes it.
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
        delete server;
    }
    void SetUp() override {
        // Set again for each test, since one of them moves to screen 1.
        setenv("DISPLAY", (server->display + ".0").c_str(), 1);
        char pattern[] = "/tmp/vx-screen-rec-XXXXXX";
        folder = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

} // namespace

TEST_F(Recorder, ARegionOfTheRightHalfRecordsThatHalfAndTheNextRecordingNeedsANewPick) {
    ASSERT_EQ(vx_screen_available(), 1);
    EXPECT_EQ(call(7, "null"), failed("Unknown screen operation 7."));
    // Needs a recorder without a pick. The fixture doesn't clear one, so this test stands ahead of
    // those that leave a pick behind.
    EXPECT_EQ(call(2, "null"), failed("Choose a screen or window first."));
    EXPECT_EQ(call(4, "null"), failed("Not recording."));
    ASSERT_EQ(pick("display", "Return"),
              ok(R"({"kind":"display","name":"Display","width":2000,"height":1000})"));

    // A file already at the path is refused and left as it was.
    const auto taken = folder / "taken.mp4";
    std::ofstream(taken) << "keep me";
    EXPECT_EQ(start(taken.string()), failed("There's already a file at taken.mp4."));
    EXPECT_EQ(output_of("cat " + taken.string()), "keep me");

    const auto file = folder / "half.mp4";
    // The fractions are of the picked display: the region starts at 0.5 × 2000 = 1000 and is 1000
    // wide, so the video is 1000x1000. The start refused above didn't use up the pick.
    ASSERT_EQ(start(file.string(), {{"region", {{"x", 0.5}, {"y", 0}, {"width", 0.5}, {"height", 1}}}}),
              ok("null"));
    EXPECT_EQ(start((folder / "again.mp4").string()), failed("Already recording."));
    EXPECT_EQ(call(1, R"({"mode":"display"})"), failed("Stop the current recording first."));
    pump(1500ms);
    auto [stopped, result] = call(4, "null");
    ASSERT_TRUE(stopped) << result;
    // The length told is the file's own, and covers the time recorded (a busy computer may stop
    // later than asked, so the file's length is the measure, not the clock).
    const auto ms = json::parse(result).at("durationMs").get<std::uint64_t>();
    EXPECT_GE(ms, 1000u);
    EXPECT_NEAR(static_cast<double>(ms), media_ms(file), 300);
    EXPECT_EQ(video_size(file), "1000x1000");

    // A finished recording uses up its pick, so a snapshot and a new start are both refused.
    EXPECT_EQ(call(2, "null"), failed("Choose a screen or window first."));
    EXPECT_EQ(start((folder / "next.mp4").string()), failed("Choose a screen or window first."));
    EXPECT_FALSE(std::filesystem::exists(folder / "next.mp4"));
}

TEST_F(Recorder, EscapeKeepsTheEarlierPick) {
    ASSERT_EQ(pick("any", "Return").first, true);
    // Cancelling is a success with null as its text, not a failure; the snapshot that follows
    // shows that the first pick still holds.
    EXPECT_EQ(pick("display", "Escape"), ok("null"));
    auto [shot, text] = call(2, "null");
    EXPECT_TRUE(shot) << text;
    EXPECT_TRUE(text.starts_with(R"({"dataUrl":"data:image/jpeg;base64,/9j/)")) << text.substr(0, 60);
}

TEST_F(Recorder, ABigScreenRecordsAt4KAndSnapshotsAt1600) {
    setenv("DISPLAY", (server->display + ".1").c_str(), 1);
    // 5120 × 2880 is scaled by 0.75 to 3840 × 2160. The snapshot comes down to 1600 wide, and 2880
    // × 1600 / 5120 = 900 keeps the shape.
    ASSERT_EQ(pick("display", "Return"),
              ok(R"({"kind":"display","name":"Display","width":3840,"height":2160})"));
    auto [shot, text] = call(2, "null");
    ASSERT_TRUE(shot) << text;
    const std::string url = json::parse(text).at("dataUrl");
    gsize length = 0;
    guchar* jpeg = g_base64_decode(url.substr(url.find(',') + 1).c_str(), &length);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, jpeg, length, nullptr));
    gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns the image, so the sizes are read before the loader is released, and the
    // image isn't released itself.
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 1600);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 900);
    g_object_unref(loader);
    g_free(jpeg);
}

TEST_F(Recorder, WithoutASoundServerTheStartFailsAndLeavesNoFile) {
    ASSERT_TRUE(pick("display", "Return").first);
    // Names a socket that isn't there, so the start fails even where a sound server runs. It is
    // unset right after the start to keep it from later tests.
    setenv("PULSE_SERVER", "unix:/nonexistent/vx-no-server", 1);
    const auto file = folder / "sound.mp4";
    auto [started, text] = start(file.string(), {{"microphone", true}});
    unsetenv("PULSE_SERVER");
    EXPECT_FALSE(started);
    EXPECT_TRUE(text.starts_with("Couldn't reach the sound server: ")) << text;
    EXPECT_FALSE(std::filesystem::exists(file));
    // A failed start must not count as a recording in progress.
    EXPECT_EQ(call(4, "null"), failed("Not recording."));
}
