/*
 * Runs tables of inputs through the navigation guard, the updater check and the filter for
 * command-line files, and compares each answer with the expected one. The first two tests need
 * only their tables, while the third builds a small folder tree under the system's temporary
 * folder and removes it at the end. In the table tests a failing row prints its URL or settings,
 * which tells it apart from the others in the loop.
 */
#include "navigation_guard.hpp"
#include "opened_files.hpp"
#include "setup.hpp"

#include <fstream>
#include <gtest/gtest.h>

// Each URL is tried with the flag false for release and true for development. Only plain http to
// localhost, with a port or as a subdomain, changes its answer between the two. The
// localhost.evil.com row is refused in both, so a host that merely begins with localhost must not
// pass.
TEST(NavigationGuard, OnlyTheAppsOwnPagesAboutAndBlob) {
    struct Case {
        const char* url;
        bool release, development;
    };
    for (auto c : std::vector<Case>{{"app://localhost/index.html", true, true},
                                    {"app://localhost/", true, true},
                                    {"APP://LOCALHOST/splash.html", true, true},
                                    {"about:blank", true, true},
                                    {"about:srcdoc", true, true},
                                    {"blob:app://localhost/8c1d-44", true, true},
                                    {"app://evil.example/index.html", false, false},
                                    {"https://example.com/", false, false},
                                    {"http://localhost:3000/", false, true},
                                    {"http://pages.localhost/", false, true},
                                    {"https://localhost.evil.com/", false, false},
                                    {"file:///etc/passwd", false, false},
                                    {"javascript:alert(1)", false, false},
                                    {"data:text/html,hi", false, false},
                                    {"not a url", false, false}}) {
        EXPECT_EQ(velmora::stay_on_app_pages(c.url, false), c.release) << c.url;
        EXPECT_EQ(velmora::stay_on_app_pages(c.url, true), c.development) << c.url;
    }
}

// Whitespace alone or a number counts as no key, and an empty list of endpoints is as good as
// none. The last row passes a null value instead of an object, which must give false.
TEST(Updater, RegisteredOnlyWithAKeyAndAnEndpoint) {
    using nlohmann::json;
    struct Case {
        json settings;
        bool registered;
    };
    for (const auto& c : std::vector<Case>{
             {{{"pubkey", "dW50cnVzdGVk"}, {"endpoints", {"https://u.example/latest.json"}}}, true},
             {{{"pubkey", "  \t "}, {"endpoints", {"https://u.example/latest.json"}}}, false},
             {{{"pubkey", ""}, {"endpoints", {"https://u.example/latest.json"}}}, false},
             {{{"pubkey", "key"}, {"endpoints", json::array()}}, false},
             {{{"pubkey", "key"}}, false},
             {{{"pubkey", 5}, {"endpoints", {"x"}}}, false},
             {json(), false}})
        EXPECT_EQ(velmora::updater_configured(c.settings), c.registered) << c.settings.dump();
}

TEST(OpenedFiles, ArgumentsBecomeExistingMediaFilesOnly) {
    auto dir = std::filesystem::temp_directory_path() / "velmora-opened-files-test";
    // A run that was cut short may have left the folder behind, with files that would change the
    // result.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "sub");
    for (auto name : {"movie.MP4", "notes.txt", "sub/clip one.webm", "song.m4a"})
        std::ofstream(dir / name) << "x";
    // The name ends like a video's, so only a look at the file system can keep this one out.
    std::filesystem::create_directories(dir / "folder.mp4");

    std::vector<std::string> args = {"/usr/bin/velmora",
                                     "movie.MP4",                  // relative
                                     (dir / "notes.txt").string(), // not media
                                     "file://" + (dir / "sub/clip%20one.webm").string(),
                                     "file://not a url",
                                     (dir / "missing.mp4").string(), // not there
                                     (dir / "folder.mp4").string(),  // a folder
                                     (dir / "song.m4a").string()};
    // The relative movie.MP4 is resolved against the folder given second. Results keep the order
    // of the arguments.
    auto paths = velmora::opened_files_from_args(args, dir);
    EXPECT_EQ(paths, (std::vector<std::string>{(dir / "movie.MP4").string(),
                                               (dir / "sub/clip one.webm").string(),
                                               (dir / "song.m4a").string()}));
    EXPECT_TRUE(velmora::opened_files_from_args({"/usr/bin/velmora"}, dir).empty());
    std::filesystem::remove_all(dir);
}
