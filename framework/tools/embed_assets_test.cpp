// Runs the generator program itself on a copy of the fixture web build.

#include "file_output.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace fw::embed {
namespace {

namespace fs = std::filesystem;

// Gives each test its own copy of the fixture build, so it can edit or delete inputs freely. The
// outputs go beside that copy, not in it, or they would be scanned as inputs.
class EmbedAssetsProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests of one process share the seed, so the clock reading keeps their folders apart.
        root_ = fs::temp_directory_path() /
                ("fw_embed_assets_test_" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_);
        fs::copy(FW_EMBED_FIXTURE_DIST, dist(), fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path dist() const { return root_ / "dist"; }
    fs::path cpp() const { return root_ / "table.cpp"; }
    fs::path blob() const { return root_ / "table.bin"; }

    // Single quotes keep the shell from splitting paths that hold spaces. The result is the raw
    // status of std::system, so tests only compare it with zero.
    int run(const std::string& function = "fixture_table") const {
        const std::string command = "'" FW_EMBED_ASSETS_PROGRAM "' '" + dist().string() + "' '" +
                                    cpp().string() + "' '" + blob().string() + "' '" + function +
                                    "' 2>/dev/null";
        return std::system(command.c_str());
    }

    // Comparing time stamps as well as bytes tells a skipped write from a rewrite of the same
    // content.
    struct Outputs {
        std::string cpp, blob;
        fs::file_time_type cpp_time, blob_time;
        bool operator==(const Outputs&) const = default;
    };
    // Both outputs must exist, because this form of last_write_time throws for a missing file.
    Outputs outputs() const {
        return {read_file(cpp()).value_or(""), read_file(blob()).value_or(""),
                fs::last_write_time(cpp()), fs::last_write_time(blob())};
    }

    fs::path root_;
};

TEST_F(EmbedAssetsProgram, OutputsChangeOnlyWithTheWebBuild) {
    ASSERT_EQ(run(), 0);
    const Outputs first = outputs();
    // The needle includes a backslash before the quote, since the directive sits inside a string
    // literal of the generated source.
    EXPECT_NE(first.cpp.find(".incbin \\\"" + blob().string()), std::string::npos);
    // Moves the clock past the first outputs' time stamps, so that a rewrite would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Nothing changed: nothing is rewritten.
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(outputs(), first);

    // A file rewritten with the same bytes regenerates the same outputs, left untouched.
    fs::copy_file(FW_EMBED_FIXTURE_DIST "/index.html", dist() / "index.html",
                  fs::copy_options::overwrite_existing);
    // A new time changes the fingerprint and gets the run past its early exit, leaving
    // write_if_changed to keep the outputs untouched.
    fs::last_write_time(dist() / "index.html", fs::file_time_type::clock::now());
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(outputs(), first);

    // New content and a new file both reach the outputs.
    {
        // Each stream is a temporary, closed at the end of its statement, so the bytes are in the
        // file before the program runs.
        std::ofstream(dist() / "assets" / "app.css", std::ios::app) << "p { margin: 0 }\n";
        std::ofstream(dist() / "added.txt") << "added\n";
    }
    ASSERT_EQ(run(), 0);
    const Outputs changed = outputs();
    EXPECT_NE(changed.blob, first.blob);
    EXPECT_NE(changed.cpp, first.cpp);
    EXPECT_NE(changed.cpp.find("\"/added.txt\"sv"), std::string::npos);
}

TEST_F(EmbedAssetsProgram, RefusesBadArguments) {
    EXPECT_NE(run("not-an-identifier"), 0);
    EXPECT_NE(run("9lives"), 0);
    // Without the folder the run stops at the scan, before anything is written.
    fs::remove_all(dist());
    EXPECT_NE(run(), 0);
    EXPECT_FALSE(fs::exists(cpp()));
}

} // namespace
} // namespace fw::embed
