#include "fw/plugins/fs.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stdfs = std::filesystem;


// Only our own hidden siblings from before the start go; everything else, and a write of this
// run, stays. A link is not followed out of the folder.
TEST(Leftovers, OnlyOurOwnHiddenSiblingsFromBeforeTheStartGo) {
    std::string templ = (stdfs::temp_directory_path() / "leftovers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const stdfs::path root = stdfs::canonical(templ);
    const stdfs::path library = root / "library";
    stdfs::create_directories(library / "Takes/deep");
    stdfs::create_directories(root / "outside");
    stdfs::create_directory_symlink(root / "outside", library / "link");

    struct Case {
        std::string name;
        bool old;
        bool removed;
    };
    const std::vector<Case> cases = {
        {".take.mp4.a1b2c3d4.tmp", true, true},
        {"Takes/.clip.webm.zz00yy11.tmp", true, true},
        {"Takes/deep/.raw.mov.part", true, true},
        {".take.mp4.part", false, false},      // being written by this run
        {".take.mp4.a1b2c3d4.tmp.x", true, false}, // not our pattern
        {".take.mp4.A1B2C3D4.tmp", true, false},
        {".take.mp4.short.tmp", true, false},
        {"take.mp4.part", true, false}, // not hidden: a user's own file
        {"notes.tmp", true, false},
        {"take.mp4", true, false},
        {"../outside/.secret.mp4.part", true, false}, // reached only through the link
    };
    const auto start = std::chrono::system_clock::now();
    for (const auto& c : cases) {
        const stdfs::path p = library / c.name;
        std::ofstream(p) << "x";
        if (c.old) {
            const timespec an_hour_ago{::time(nullptr) - 3600, 0};
            const timespec times[2] = {an_hour_ago, an_hour_ago};
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        } else {
            const timespec later{::time(nullptr) + 5, 0};
            const timespec times[2] = {later, later};
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        }
    }
    EXPECT_EQ(fw::plugins::fs::remove_leftovers(library, start), 3u);
    for (const auto& c : cases)
        EXPECT_EQ(stdfs::exists(library / c.name), !c.removed) << c.name;
    EXPECT_EQ(fw::plugins::fs::remove_leftovers(root / "missing", start), 0u);
    stdfs::remove_all(root);
}
