// The media plugin through the framework's router: every command checks its library paths the same
// way, the export makes the output's folder before refusing, and nothing here reaches a picker.
#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "plugins/media.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

using namespace fw;
namespace fs = std::filesystem;
namespace media = plugins::media;

namespace {

// Runs the plugin inside a real `App` on a fake backend, with a fresh data folder for each test
// holding one recording, library/Video/talk.mp4.
class MediaPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep test processes running side by side out of each
        // other's folders.
        data = fs::temp_directory_path() / ("velmora-media-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left, so a test starts
        // from known contents.
        fs::remove_all(data);
        fs::create_directories(data / "library/Video");
        // The plugin checks only that a regular file is there and never opens it, so any text will
        // do. The folder has to be made first, since `ofstream` doesn't create it.
        std::ofstream(data / "library/Video/talk.mp4") << "not a video";
        AppBuilder b;
        b.info({.name = "Test", .version = "1", .identifier = "org.example.media"});
        b.plugin(media::init());
        app = b.build(backend, AppPaths{.data = data});
        // Setups run before any command is sent, as they install the plugin's managed state.
        ASSERT_TRUE(app->run_setups().ok());
    }
    void TearDown() override { fs::remove_all(data); }

    // Sends one command to the plugin by its routed name, such as "plugin:media|share", and
    // returns the reply once it has arrived.
    Reply call(const std::string& command, json args) {
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        app->handle(Request{.command = "plugin:media|" + command, .webview = "main", .origin = "app://localhost", .body = std::move(args)},
                    Responder([&](Reply r) { promise.set_value(std::move(r)); }));
        // Waits in 1 ms steps and drains the backend on the test's own thread in between; a plain
        // `get()` would block the thread that has to do the draining. Looping until the answer is
        // ready also keeps `promise`, captured by reference, alive for the responder.
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            backend.drain();
        return answer.get();
    }

    // Members are destroyed in reverse order, so `app` goes before the `backend` it was built on.
    FakeBackend backend;
    fs::path data;
    std::unique_ptr<App> app;
};

TEST_F(MediaPlugin, EveryFileCommandChecksItsPath) {
    // The first six break the rules for library paths, including "library//Video/talk.mp4", which
    // would name the real recording if the double slash were collapsed. The last two are well
    // formed but lead to no regular file: one is missing, the other is a folder.
    const std::pair<std::string, std::string> paths[] = {
        {"library", "Not a library path: library"},
        {"library/../x", "Not a library path: library/../x"},
        {"/library/x", "Not a library path: /library/x"},
        {"library/a/./b", "Not a library path: library/a/./b"},
        {"library//Video/talk.mp4", "Not a library path: library//Video/talk.mp4"},
        {"Library/Video/talk.mp4", "Not a library path: Library/Video/talk.mp4"},
        {"library/Video/missing.mp4", "File not found: library/Video/missing.mp4"},
        {"library/Video", "File not found: library/Video"},
    };
    for (const auto& [path, text] : paths) {
        // The other arguments are valid, so `path` is the only thing that can cause the expected
        // text.
        const std::pair<std::string, json> calls[] = {
            {"share", {{"path", path}, {"title", "talk.mp4"}, {"anchor", nullptr}}},
            {"save_to_gallery", {{"path", path}}},
            {"export_recording_to_mp4", {{"inputPath", path}, {"outputPath", "library/Exports/talk.mp4"}}},
        };
        for (const auto& [command, args] : calls) {
            Reply reply = call(command, args);
            ASSERT_FALSE(reply.ok()) << command << " " << path;
            EXPECT_EQ(reply.error().text(), text) << command;
        }
    }
}

TEST_F(MediaPlugin, ARealFileIsRefusedForWhatThisSystemLacks) {
    // Covers the anchor as an object, as an array and left out. A width of 0 passes, because an
    // anchor's values need only be numbers.
    const std::pair<std::string, json> calls[] = {
        {"share", {{"path", "library/Video/talk.mp4"}, {"title", "talk.mp4"}, {"anchor", {{"x", 10}, {"y", 20}, {"width", 0}, {"height", 30}}}}},
        {"share", {{"path", "library/Video/talk.mp4"}, {"title", "talk.mp4"}, {"anchor", json::array({10, 20, 30, 40})}}},
        {"share", {{"path", "library/Video/talk.mp4"}, {"title", "talk.mp4"}}},
        {"save_to_gallery", {{"path", "library/Video/talk.mp4"}}},
    };
    for (const auto& [command, args] : calls) {
        Reply reply = call(command, args);
        ASSERT_FALSE(reply.ok()) << command;
        EXPECT_EQ(reply.error().text(), "This isn't available on this system.") << command;
    }
    // Three numbers instead of four. The file exists, so the check gets as far as the anchor.
    Reply odd = call("share", {{"path", "library/Video/talk.mp4"}, {"title", "t"}, {"anchor", json::array({1, 2, 3})}});
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error().text(), "The share menu's anchor isn't a rectangle.");
}

TEST_F(MediaPlugin, ExportMakesTheOutputFolderThenRefuses) {
    Reply reply = call("export_recording_to_mp4", {{"inputPath", "library/Video/talk.mp4"}, {"outputPath", "library/Exports/New/talk.mp4"}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text(), "This isn't available on this system.");
    // The folder is the one lasting effect of an export: it is made before the refusal, while the
    // output file is never written.
    EXPECT_TRUE(fs::is_directory(data / "library/Exports/New"));
    EXPECT_FALSE(fs::exists(data / "library/Exports/New/talk.mp4"));

    // The ".." is refused before any folder is made. Followed literally, the path would have put a
    // folder at `data / "escape"`, which is what the last check looks for.
    Reply outside = call("export_recording_to_mp4", {{"inputPath", "library/Video/talk.mp4"}, {"outputPath", "library/../escape/talk.mp4"}});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().text(), "Not a library path: library/../escape/talk.mp4");
    EXPECT_FALSE(fs::exists(data / "escape"));
}

// Both handlers ignore their arguments and answer null, so success is all there is to check.
TEST_F(MediaPlugin, PhoneCommandsAnswerAtOnce) {
    EXPECT_TRUE(call("hold_orientation", {{"hold", true}}).ok());
    EXPECT_TRUE(call("keep_working", {{"working", false}}).ok());
}

// These helpers need no app, so the test uses them directly, without the fixture.
TEST(MediaRecords, TypesAnchorsAndTexts) {
    // Among the plain cases are upper-case extensions, a name with two dots where the last one
    // counts, and two names that fall back to the default type: one without an extension, one with
    // an unlisted one.
    const std::pair<const char*, const char*> types[] = {
        {"a.MP4", "video/mp4"}, {"a.m4v", "video/mp4"},   {"a.mov", "video/quicktime"}, {"a.mkv", "video/x-matroska"},
        {"a.webm", "video/webm"}, {"a.M4A", "audio/mp4"}, {"a.aac", "audio/mp4"},       {"a.opus", "audio/ogg"},
        {"a.oga", "audio/ogg"}, {"a.wav", "audio/wav"},   {"a.mp3", "audio/mpeg"},      {"a.txt", "text/plain"},
        {"a.final.mkv", "video/x-matroska"}, {"noext", "application/octet-stream"}, {"a.png", "application/octet-stream"},
    };
    for (const auto& [name, type] : types)
        EXPECT_EQ(media::mime_type(name), type) << name;

    // Whole numbers and fractions are both accepted and read as doubles.
    auto object = media::anchor_from_json({{"x", 1.5}, {"y", 2}, {"width", 3}, {"height", 4}});
    ASSERT_TRUE(object);
    EXPECT_EQ(object->x, 1.5);
    EXPECT_EQ(object->height, 4);
    EXPECT_TRUE(media::anchor_from_json(json::array({1, 2, 3, 4})));
    // An object lacking `height` is refused as a whole instead of getting a default, and below,
    // the string "2" doesn't pass for a number.
    EXPECT_FALSE(media::anchor_from_json({{"x", 1}, {"y", 2}, {"width", 3}}));
    EXPECT_FALSE(media::anchor_from_json(json::array({1, "2", 3, 4})));

    EXPECT_EQ(media::to_json(media::ShareResponse{true}), (json{{"completed", true}}));
    EXPECT_EQ(media::to_json(media::ExportResponse{"library/Exports/a.mp4"}), (json{{"outputPath", "library/Exports/a.mp4"}}));
    EXPECT_EQ(media::to_json(media::GalleryResponse{}), (json{{"location", nullptr}}));
    EXPECT_EQ(media::error_text(media::Share{"No window to show the share menu in."}), "No window to show the share menu in.");
    EXPECT_EQ(media::error_text(media::Io{"Permission denied"}), "Permission denied");
    EXPECT_TRUE(media::is_library_path("library/a/b.mp4"));
    // A leading "." is refused whichever `InnerDots` mode is used, unlike one further in.
    EXPECT_FALSE(media::is_library_path("./library/a"));
}

} // namespace
