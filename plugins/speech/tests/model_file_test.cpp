// The file a model download writes: its digest is that of every byte written, however the bytes
// were split and however far the reading thread lagged; discarding ends it at once.
#include "model_file.hpp"
#include "sha256_hex.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>

using plugins::speech::ModelFile;
namespace fs = std::filesystem;

namespace {

using speech_tests::sha256;

fs::path scratch_file(const std::string& name) {
    const auto dir = fs::temp_directory_path() / ("vx-model-file-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

} // namespace

TEST(ModelFile, TheDigestCoversEveryByteWrittenAndTheFileHoldsThem) {
    std::mt19937 gen(5);
    std::string bytes(20 * 1024 * 1024 + 7, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(gen());
    struct Case {
        const char* what;
        std::vector<std::size_t> pieces; // repeated until the bytes run out
    } cases[] = {
        {"nothing at all", {}},
        {"single bytes, then the reader's own block size and one more", {1, 1, 262144, 262145}},
        {"blocks of a few megabytes, past the writeback steps", {3 * 1024 * 1024 + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = scratch_file("model.part");
        auto file = ModelFile::create(path);
        ASSERT_TRUE(file) << file.error().text();
        std::string sent;
        for (std::size_t i = 0, at = 0; !c.pieces.empty() && at < bytes.size(); ++i) {
            const std::size_t n = std::min(c.pieces[i % c.pieces.size()], bytes.size() - at);
            ASSERT_TRUE((*file)->write(bytes.data() + at, n));
            sent.append(bytes, at, n);
            at += n;
        }
        auto digest = (*file)->digest();
        ASSERT_TRUE(digest) << digest.error().text();
        EXPECT_EQ(*digest, sha256(sent));
        ASSERT_TRUE((*file)->save());
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == sent);
        fs::remove_all(path.parent_path());
    }
}

TEST(ModelFile, DiscardDeletesItAndAFullDiskGivesTheCause) {
    const auto path = scratch_file("model.part");
    auto file = ModelFile::create(path);
    ASSERT_TRUE(file);
    const std::string block(8 * 1024 * 1024, 'x');
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE((*file)->write(block.data(), block.size()));
    (*file)->discard();
    EXPECT_FALSE(fs::exists(path));
    fs::remove_all(path.parent_path());

    EXPECT_EQ(ModelFile::create("/nonexistent-folder/model.part").error().text(),
              "Couldn't create /nonexistent-folder/model.part: No such file or directory");
    // The full device takes an open but refuses every write. (Never discarded: it is no file of ours.)
    auto full = ModelFile::create("/dev/full");
    ASSERT_TRUE(full) << full.error().text();
    const auto wrote = (*full)->write(block.data(), 10);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().text(), "No space left on device");
}
