// The opened-files queue and the shared-file take, over real folders.
#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/path_scope.hpp"
#include "opened_files.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path fresh(const fs::path& parent, const std::string& tag) {
    auto dir = parent / ("velmora-opened-" + std::to_string(::getpid()) + "-" + tag + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void write(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

struct Harness {
    explicit Harness(fs::path cache_parent = fs::temp_directory_path()) {
        folder = fresh(fs::temp_directory_path(), "home");
        cache = fresh(cache_parent, "cache");
        fw::AppBuilder builder;
        builder.info({.name = "Velmora", .version = "0.1.16", .identifier = "com.example.test"});
        // Files admitted at run time pass, unless they lie under "refused".
        builder.manage(std::make_shared<fw::PathScope>(
            std::vector<std::string>{}, std::vector<std::string>{(folder / "files/refused/**").string()},
            std::map<std::string, fs::path>{}));
        builder.plugin(velmora::opened_files_plugin());
        app = builder.build(backend, fw::AppPaths{.data = folder / "data" / "com.example.test",
                                                  .config = folder / "config",
                                                  .cache = cache,
                                                  .runtime = folder / "runtime"});
        EXPECT_TRUE(app->run_setups().ok());
    }
    ~Harness() {
        app.reset();
        fs::remove_all(folder);
        fs::remove_all(cache);
    }
    velmora::SharedFolders shared() { return velmora::shared_folders(*app); }

    FakeBackend backend;
    fs::path folder, cache;
    std::unique_ptr<fw::App> app;
};

} // namespace

TEST(OpenedFiles, ArgumentsQueueAdmittedMediaFilesOnly) {
    Harness h;
    const fs::path d = h.folder / "files";
    for (auto name : {"movie.MP4", "clip.mp4.part", "clip one.webm", "refused/secret.mov", "notes.txt"})
        write(d / name);
    fs::create_directories(d / "x.mov");

    struct Case {
        std::string arg;
        bool queued;
    };
    const std::vector<Case> cases = {
        {"movie.MP4", true}, // relative, capital extension
        {(d / "clip.mp4.part").string(), false},
        {(d / "x.mov").string(), false}, // a folder
        {"--flag", false},
        {"file://" + (d / "clip%20one.webm").string(), true},
        {(d / "refused/secret.mov").string(), false}, // the scope says no
        {(d / "notes.txt").string(), false},
        {(d / "missing.mp4").string(), false},
    };
    std::vector<std::string> args = {"/usr/bin/velmora"};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        args.push_back(c.arg);
        if (c.queued)
            expected.push_back(c.arg.starts_with("file://") ? (d / "clip one.webm").string()
                                                            : (d / c.arg).string());
    }
    velmora::open_arguments(*h.app, args, d);
    EXPECT_EQ(velmora::opened_files_take(*h.app), expected);
    EXPECT_TRUE(velmora::opened_files_take(*h.app).empty()); // taken once
}

TEST(OpenedFiles, SharedFilesAreMovedUnderFreeNames) {
    Harness h;
    const auto f = h.shared();
    write(f.handoff / "clip.mov", "old");
    write(f.group / "clip.mov", "one");
    write(f.group / "notes.txt");
    write(f.group / ".x.mov"); // still being written
    fs::create_directories(f.group / "folder.mov");

    EXPECT_EQ(velmora::take_shared(f), std::vector<std::string>{(f.handoff / "clip 2.mov").string()});
    write(f.group / "clip.mov", "two");
    // The wake URL at a later start takes them too.
    velmora::open_arguments(*h.app, {"/usr/bin/velmora", "velmora://shared"}, h.folder);
    EXPECT_EQ(velmora::opened_files_take(*h.app),
              std::vector<std::string>{(f.handoff / "clip 3.mov").string()});

    std::ifstream old(f.handoff / "clip.mov"), two(f.handoff / "clip 3.mov");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old"); // never replaced
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(two), {}), "two");
    EXPECT_TRUE(fs::exists(f.handoff / "notes.txt"));  // moved, not queued
    EXPECT_FALSE(fs::exists(f.group / "notes.txt"));
    EXPECT_TRUE(fs::exists(f.group / ".x.mov"));       // left in place
    EXPECT_TRUE(fs::is_directory(f.group / "folder.mov"));
}

TEST(OpenedFiles, RacingTakesAcrossFileSystemsTakeEachFileOnce) {
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    Harness h("/dev/shm"); // the cache on a tmpfs, the data folder on disk
    const auto f = h.shared();
    std::set<std::string> names;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "take " + std::to_string(i) + ".mp4";
        write(f.group / name, std::string(64 * 1024, static_cast<char>('a' + i % 26)));
        names.insert(name);
    }
    std::vector<std::string> first, second;
    std::thread a([&] { first = velmora::take_shared(f); });
    std::thread b([&] { second = velmora::opened_files_take(*h.app); });
    a.join();
    b.join();

    std::multiset<std::string> taken;
    for (const auto* list : {&first, &second})
        for (const auto& p : *list)
            taken.insert(fs::path(p).filename().string());
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()), names);
    EXPECT_EQ(taken.size(), names.size()); // each once
    std::size_t in_handoff = 0;
    for (const auto& e : fs::directory_iterator(f.handoff)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
        EXPECT_EQ(fs::file_size(e.path()), 64u * 1024);
        ++in_handoff;
    }
    EXPECT_EQ(in_handoff, names.size());
    EXPECT_TRUE(fs::is_empty(f.group));
}

TEST(OpenedFiles, SweepRemovesOnlyOldHandOffFiles) {
    Harness h;
    const auto f = h.shared();
    write(f.handoff / "old.mov");
    write(f.handoff / "new.mov");
    fs::last_write_time(f.handoff / "old.mov",
                        fs::file_time_type::clock::now() - std::chrono::days(8));
    velmora::sweep_handoff(f.handoff, std::chrono::days(7));
    EXPECT_FALSE(fs::exists(f.handoff / "old.mov"));
    EXPECT_TRUE(fs::exists(f.handoff / "new.mov"));
}
