// The models folder as the program downloads from it: files whole and by range, and nothing
// outside the folder, however the path is written.
#include "listening_service.hpp"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Answer = cloud::testing::HttpAnswer;

// Asks a running service for model files over HTTP and checks that only files placed inside the
// models folder come back. SetUp puts a ten-byte file in that folder, a secret beside it and a
// symlink inside leading to the secret, then starts the listener with the folder configured. The
// tests send their paths through get(), so each answer has passed through the real server.
class ModelsRoute : public cloud::testing::ListeningService {
  protected:
    void SetUp() override {
        ListeningService::SetUp();
        fs::create_directories(dir_ / "models" / "owner" / "whisper.cpp");
        std::ofstream(dir_ / "models" / "owner" / "whisper.cpp" / "ggml-base.bin") << "0123456789";
        std::ofstream(dir_ / "secret.txt") << "not a model";
        fs::create_symlink(dir_ / "secret.txt", dir_ / "models" / "link-out.bin");
        listen([this](cloud::Config& config) { config.models_dir = (dir_ / "models").string(); });
    }

    Answer get(const std::string& path, const char* range = nullptr) {
        return fetch(path, [range](CURL* curl) {
            // Without this curl resolves dot segments itself: "/models/../secret.txt" would leave
            // as "/secret.txt" and never test the models route.
            curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L); // send ".." as written
            if (range)
                curl_easy_setopt(curl, CURLOPT_RANGE, range);
        });
    }
};

TEST_F(ModelsRoute, ServesPlacedFilesWholeAndByRange) {
    auto whole = get("/models/owner/whisper.cpp/ggml-base.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    // Both ends of a range are included, so 3-5 is three bytes.
    auto part = get("/models/owner/whisper.cpp/ggml-base.bin", "3-5");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "345");
}

TEST_F(ModelsRoute, NothingOutsideTheFolderNorAFolderIsServed) {
    // In the encoded paths %2e is a dot and %2f a slash, so they name places outside the folder
    // only once decoded.
    for (const char* path : {
             "/models/owner/whisper.cpp",                  // a folder
             "/models/owner/whisper.cpp/ggml-base.en.bin", // not placed
             "/models/../secret.txt",
             "/models/owner/../../secret.txt",
             "/models/%2e%2e/secret.txt",
             "/models/owner%2f..%2f..%2fsecret.txt",
             "/models/%2fetc%2fpasswd",
             "/models//etc/passwd",
             "/models/link-out.bin", // a link leading out
         }) {
        SCOPED_TRACE(path);
        auto answer = get(path);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body.find("not a model"), std::string::npos);
    }
}

} // namespace
