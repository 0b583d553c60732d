/*
 * Compares the SHA-256 and size of small files written to a temporary folder with known values,
 * then checks the sentences given for paths that can't be read.
 */
#include "file_digest/file_digest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using velmora::file_digest::sha256_of;

namespace {

// The name depends on the process alone, so both tests share the path and each removes it when
// done.
fs::path folder() {
    auto dir = fs::temp_directory_path() / ("velmora-digest-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

} // namespace

TEST(FileDigest, KnownContentsAcrossItsReadSlices) {
    const auto dir = folder();
    // Empty, a few bytes, and 4 MiB + 1 (a whole read slice and one byte more).
    const std::string slice_and_one(4 * 1024 * 1024 + 1, 'a');
    const struct {
        std::string name;
        std::string bytes;
        std::string sha256;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"slice", slice_and_one, "acd560a1e1d523c090ab93aed616d154b7b5e8206a153cced729d83f2c7dcfc3"},
    };
    for (const auto& c : cases) {
        // The unnamed stream closes at the end of this statement, so all bytes are on file before
        // they are hashed.
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        auto digest = sha256_of(dir / c.name);
        ASSERT_TRUE(digest) << c.name;
        EXPECT_EQ(digest->size, c.bytes.size()) << c.name;
        EXPECT_EQ(digest->sha256, c.sha256) << c.name;
    }
    fs::remove_all(dir);
}

TEST(FileDigest, AMissingFileOrAFolderFailsWithASentence) {
    const auto dir = folder();
    auto missing = sha256_of(dir / "nothing-here");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Couldn't open the file to check it: No such file or directory.");
    // On Linux a folder can be opened for reading and fails at the first read, hence a different
    // sentence from the missing file's.
    auto folder_itself = sha256_of(dir);
    ASSERT_FALSE(folder_itself);
    EXPECT_EQ(folder_itself.error().text(), "Couldn't read the file to check it: Is a directory.");
    fs::remove_all(dir);
}
