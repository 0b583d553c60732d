// The app command table as the router sees it, on an application without a toolkit.
#include "app_commands.hpp"
#include "fake_backend.hpp"
#include "fw/app.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;

namespace {

// Runs a real `fw::App` on a fake backend, in a folder of the test's own. `call` sends a request
// through `handle` and waits for its reply, so a test reads as plain calls whichever thread a
// command runs on. `backend` is declared before `app` because the app is built on it: members are
// destroyed in reverse order, so the backend outlives the app even without the explicit reset.
struct Harness {
    explicit Harness(fw::Commands commands) {
        // The process id and the test's name keep runs and tests side by side apart. A leftover
        // folder of the same name is cleared below, so each test starts from an empty place.
        folder = fs::temp_directory_path() /
                 ("velmora-commands-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fw::AppBuilder builder;
        builder.info({.name = "Velmora", .version = "0.1.16", .identifier = "com.example.test"});
        builder.commands(std::move(commands));
        // These paths are only named here, not made. Tests that need files create the folders
        // themselves, and the free space test relies on `data/deeper` being absent at first.
        app = builder.build(backend, fw::AppPaths{.data = folder / "data" / "deeper",
                                                  .config = folder / "config",
                                                  .cache = folder / "cache",
                                                  .runtime = folder / "runtime"});
    }
    ~Harness() {
        // The app goes first, while its folders are still there. Removing them before it would
        // take the files away from under a running application.
        app.reset();
        fs::remove_all(folder);
    }
    fw::Reply call(const std::string& command, fw::json args = fw::json::object()) {
        // Shared between this frame and the lambda, so the promise lives as long as the responder
        // does. A second answer to the same request would make `set_value` throw.
        auto answer = std::make_shared<std::promise<fw::Reply>>();
        auto got = answer->get_future();
        app->handle(fw::Request{.command = command,
                                .webview = "main",
                                .origin = "app://localhost",
                                .body = std::move(args),
                                .headers = {},
                                .scope = nullptr},
                    fw::Responder([answer](fw::Reply r) { answer->set_value(std::move(r)); }));
        EXPECT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
        return got.get();
    }

    FakeBackend backend;
    fs::path folder;
    std::unique_ptr<fw::App> app;
};

} // namespace

TEST(AppCommands, EachNameWhereItRuns) {
    const auto table = velmora::app_commands();
    // Reduces the table to name and `run_on`, the two things compared here. The ordered map also
    // lists names alphabetically when a mismatch is printed.
    std::map<std::string, fw::RunOn> runs;
    for (const auto& [name, command] : table)
        runs[name] = command.run_on;
    using fw::RunOn;
    // Reading, removing and listing piece files waits on the disk, sending a file part on the
    // network: never on the main thread.
    const std::map<std::string, RunOn> expected = {
        {"free_space", RunOn::main},           {"crash_reports_take", RunOn::main},
        {"opened_files_take", RunOn::task},    {"stream_key_get", RunOn::task},
        {"stream_key_set", RunOn::task},       {"stream_key_delete", RunOn::task},
        {"session_token_get", RunOn::task},    {"session_token_set", RunOn::task},
        {"session_token_delete", RunOn::task}, {"live_start", RunOn::main},
        {"live_write", RunOn::main},           {"live_stop", RunOn::main},
        {"live_piece_read", RunOn::blocking},  {"live_piece_done", RunOn::blocking},
        {"live_piece_send", RunOn::blocking},
        {"live_pieces_left", RunOn::blocking}, {"live_pieces_clear", RunOn::blocking},
        {"file_part_send", RunOn::blocking},   {"file_part_cancel", RunOn::main},
        {"file_sha256", RunOn::blocking},      {"file_download", RunOn::blocking},
        {"file_download_cancel", RunOn::main}};
    // Compares whole maps: a command that is added, dropped or moved to another `RunOn` fails here
    // until the expected table is changed with it.
    EXPECT_EQ(runs, expected);
}

TEST(AppCommands, FreeSpaceMakesTheDataFolderFirst) {
    Harness h(velmora::app_commands());
    const fs::path data = h.folder / "data" / "deeper";
    // Without this check the last one on the folder would prove nothing, since it could have
    // existed before the call.
    ASSERT_FALSE(fs::exists(data));
    auto r = h.call("free_space", {{"extra", true}});
    ASSERT_TRUE(r) << r.error().text();
    const auto& answer = std::get<fw::json>(*r);
    ASSERT_TRUE(answer.is_number_unsigned()) << answer;
    // Others write to the same disk meanwhile: the same figure, give or take 64 MiB.
    const auto free = static_cast<double>(answer.get<std::uint64_t>());
    // Taken as doubles because the difference may be negative, which would wrap around in unsigned
    // arithmetic. The tolerance is 67,108,864 bytes.
    EXPECT_NEAR(free, static_cast<double>(fs::space(data).available), 64.0 * 1024 * 1024);
    EXPECT_TRUE(fs::is_directory(data));

    // A file where the folder should be: the system's reason, never a number.
    fs::remove_all(h.folder / "data");
    fs::create_directories(h.folder);
    // The temporary stream closes at the end of the statement, so the file is in place before the
    // call. `data` is now a plain file, and `data/deeper` can't be made beneath it.
    std::ofstream(h.folder / "data") << "x";
    auto blocked = h.call("free_space");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), "Not a directory");
}

// An exception leaving a handler must become an error reply. Both commands use `RunOn::task` on
// one app, so the second call shows that tasks still run after the first one threw.
TEST(AppCommands, AThrowingTaskAnswersAnErrorAndTheProgramGoesOn) {
    fw::Commands commands;
    commands["boom"] =
        fw::Command::sync(fw::RunOn::task, [](fw::App&, const fw::Request&) -> fw::Reply {
            throw std::runtime_error("kaput");
        });
    commands["fine"] =
        fw::Command::sync(fw::RunOn::task, [](fw::App&, const fw::Request&) -> fw::Reply {
            return fw::Body(fw::json(1));
        });
    Harness h(std::move(commands));
    auto r = h.call("boom");
    ASSERT_FALSE(r);
    // The text joins the command's name with the exception's `what()`: "boom" and "kaput" here.
    EXPECT_EQ(r.error().text(), "command boom failed: kaput");
    EXPECT_TRUE(h.call("fine"));
}

// Two places are open to sending: the library, subfolders included, and the files directly in
// `cache/shared`. Names starting with a dot are refused in both. The error text shows how far a
// request got: a bad path is refused as such, while a good one reaches the address check and stops
// there, so no case needs a network.
TEST(AppCommands, FilePartSendOpensOnlyWhatTheLibraryScopeAllows) {
    Harness h(velmora::app_commands());
    const fs::path library = h.folder / "data" / "deeper" / "library";
    fs::create_directories(library / ".hidden");
    fs::create_directories(library / "Recordings");
    for (const auto& f : {library / "Recordings" / "take.mp4", library / ".hidden" / "x.mp4",
                          h.folder / "outside.mp4"})
        std::ofstream(f) << "0123456789";
    // The link's own path looks allowed, but its target lies outside the library, so comparing
    // path text alone would let it through.
    fs::create_symlink(h.folder / "outside.mp4", library / "Recordings" / "link.mp4");
    const fs::path store = h.folder / "cache" / "shared";
    fs::create_directories(store / "deeper");
    for (const auto& f : {store / "ab12-720.mp4", store / ".left.mp4", store / "deeper" / "x.mp4",
                          h.folder / "cache" / "other.mp4"})
        std::ofstream(f) << "0123456789";
    const std::string refused = "That file can't be sent.";
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {(h.folder / "outside.mp4").string(), refused},
        {(library / "Recordings" / ".." / ".." / ".." / "outside.mp4").string(), refused},
        {(library / "Recordings" / "link.mp4").string(), refused},
        {(library / ".hidden" / "x.mp4").string(), refused},
        {"Recordings/take.mp4", refused},
        {(h.folder / "cache" / "other.mp4").string(), refused},
        {(store / ".left.mp4").string(), refused},
        {(store / "deeper" / "x.mp4").string(), refused},
        {(store / "deeper" / ".." / ".." / "other.mp4").string(), refused},
        // Inside the scope the send goes ahead, and only the address stops this one.
        {(library / "Recordings" / "take.mp4").string(),
         "Files can only be sent to a secure address."},
        {(store / "ab12-720.mp4").string(), "Files can only be sent to a secure address."},
    };
    for (const auto& c : cases) {
        // The range fits the ten-byte files and the address is plain `http` in all cases, which
        // leaves the path as the one thing that varies.
        auto r = h.call("file_part_send", {{"path", c.path},
                                           {"start", 0},
                                           {"end", 4},
                                           {"url", "http://example.com/part"},
                                           {"id", "p1"}});
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().text(), c.error) << c.path;
    }
}

// Unlike sending, the destination needn't exist yet: `new folder` is missing and its case still
// gets past the place check. The library folder itself is refused as a destination.
TEST(AppCommands, FileDownloadWritesOnlyWhereTheLibraryScopeAllows) {
    Harness h(velmora::app_commands());
    const fs::path library = h.folder / "data" / "deeper" / "library";
    fs::create_directories(library / "Scripts");
    fs::create_directories(h.folder / "elsewhere");
    // A folder link this time: the file name is new, so the escape shows only once the parent
    // folder is resolved.
    fs::create_directory_symlink(h.folder / "elsewhere", library / "Scripts" / "out");
    const std::string refused = "A download can't go there.";
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {h.folder / "outside.txt", refused},
        {library / "Scripts" / ".." / ".." / ".." / "outside.txt", refused},
        // Through a symlinked folder the place resolves outside the library.
        {library / "Scripts" / "out" / "a.txt", refused},
        {library / ".hidden" / "a.txt", refused},
        {library / "Scripts" / ".a.txt", refused},
        {library, refused},
        {"Scripts/a.txt", refused},
        // Inside the library only the address stops this one.
        {library / "Scripts" / "new folder" / "a.txt",
         "Files can only be downloaded from a secure address."},
    };
    for (const auto& c : cases) {
        // The hash has the length of a SHA-256 in hex, 64 characters, so that its form isn't what
        // stops a request.
        auto r = h.call("file_download", {{"path", c.path.string()},
                                          {"url", "http://example.com/stored"},
                                          {"hash", std::string(64, 'a')},
                                          {"id", "d1"}});
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().text(), c.error) << c.path;
    }
    // An error reply alone wouldn't show that nothing was written. These look at the disk: the
    // link's target folder is still empty and the first case's file was not made.
    EXPECT_TRUE(fs::is_empty(h.folder / "elsewhere"));
    EXPECT_FALSE(fs::exists(h.folder / "outside.txt"));
}

TEST(AppCommands, FileSha256ChecksOnlyWhatThePagesMayRead) {
    Harness h(velmora::app_commands());
    const fs::path library = h.folder / "data" / "deeper" / "library";
    fs::create_directories(library / ".hidden");
    fs::create_directories(library / "Scripts");
    for (const auto& f : {library / "Scripts" / "a.txt", library / ".hidden" / "x.txt",
                          h.folder / "outside.txt"})
        std::ofstream(f) << "0123456789";
    fs::create_symlink(h.folder / "outside.txt", library / "Scripts" / "link.txt");
    // A file outside, a link leading out, a hidden folder, a climb through `..` and a relative
    // path: all get the same text, which doesn't tell the page which rule refused it.
    for (const auto& path : {h.folder / "outside.txt", library / "Scripts" / "link.txt",
                             library / ".hidden" / "x.txt",
                             library / "Scripts" / ".." / ".." / ".." / "outside.txt",
                             fs::path("Scripts/a.txt")}) {
        auto r = h.call("file_sha256", {{"path", path.string()}});
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().text(), "That file can't be checked.") << path;
    }
    // The accepted case shows that the refusals above come from the paths and not from a command
    // that fails on everything.
    auto r = h.call("file_sha256", {{"path", (library / "Scripts" / "a.txt").string()}});
    ASSERT_TRUE(r) << r.error().text();
    // The digest of the ten bytes "0123456789", written without a newline. The whole object is
    // compared, so an extra field in the reply would fail too.
    EXPECT_EQ(std::get<fw::json>(*r),
              (fw::json{{"hash", "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882"},
                        {"size", 10}}));
}
