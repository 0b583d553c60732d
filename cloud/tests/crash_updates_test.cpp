// The crash-report intake and the update files, through the real listener on loopback.
#include "db/database.hpp"
#include "listening_service.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Answer = cloud::testing::HttpAnswer;

// Runs the service on a real loopback listener and sends it requests with curl. Crash reports are
// judged by the answer's status and by the number of rows in the service's database, update files
// by comparing the served bytes with those written to the folder. The folder is made before the
// service starts and is handed to it through the configuration.
class CrashAndUpdateRoutes : public cloud::testing::ListeningService {
  protected:
    void SetUp() override {
        // The base class goes first, because the next lines already use its folder.
        ListeningService::SetUp();
        fs::create_directories(dir_ / "updates");
        listen([this](cloud::Config& config) { config.updates_dir = (dir_ / "updates").string(); });
    }

    // A GET, or a POST of `post` as JSON.
    Answer request(const std::string& path, const std::string* post = nullptr) {
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        Answer answer = fetch(path, [&](CURL* curl) {
            if (!post)
                return;
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            // Setting the fields turns the request into a POST. Curl keeps only the pointer, so
            // the text must outlive the transfer.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
        });
        // Curl doesn't copy the header list either, so it can be freed only once the fetch is
        // done.
        curl_slist_free_all(headers);
        return answer;
    }

    // Counts rows, not occurrences: a report whose own count is 2 still adds one.
    std::int64_t stored() {
        try {
            return service_->database()
                .query("SELECT COUNT(*) AS n FROM crash_reports")
                .front()
                .integer("n");
        } catch (const std::exception&) {
            return 0; // no report yet, so no table
        }
    }
};

// A report that passes every check; the refused cases below each spoil one thing about it or its
// batch.
json report() {
    return {{"kind", "error"},
            {"type", "TypeError"},
            {"message", "x is undefined"},
            {"frames",
             json::array({{{"fn", "play"}, {"file", "/assets/a.js"}, {"line", 3}, {"col", 4}}})},
            {"version", "0.1.16"},
            {"platform", "linux"},
            {"at", 1765650000000},
            {"count", 2}};
}

json batch(std::size_t n) {
    json reports = json::array();
    for (std::size_t i = 0; i < n; ++i)
        reports.push_back(report());
    return {{"reports", reports}};
}

TEST_F(CrashAndUpdateRoutes, KeepsAWellFormedBatchAndRefusesAnythingElse) {
    struct Case {
        const char* what;
        std::string body;
        long status;
        // The running total after this case, not what the case adds, so the order of the cases
        // matters.
        std::int64_t kept;
    };
    json extra = batch(1);
    extra["reports"][0]["email"] = "ana@example.org";
    json long_message = batch(1);
    long_message["reports"][0]["message"] = std::string(3000, 'a');
    json bad_kind = batch(1);
    bad_kind["reports"][0]["kind"] = "note";
    json bad_frame = batch(1);
    bad_frame["reports"][0]["frames"][0]["line"] = "3";
    json native = batch(1);
    // Native frames may have an empty function name and null for line and column, where text for a
    // line is refused.
    native["reports"][0]["kind"] = "panic";
    native["reports"][0]["frames"][0] = {
        {"file", "src/run.cpp"}, {"fn", ""}, {"line", nullptr}, {"col", nullptr}};
    // Five reports make 5 and the native one makes 6, where the total stays. A batch of six is
    // refused whole, not cut to its first five.
    const std::vector<Case> cases = {
        {"five reports", batch(5).dump(), 200, 5},
        {"a native report", native.dump(), 200, 6},
        {"six reports", batch(6).dump(), 400, 6},
        {"a member of its own", extra.dump(), 400, 6},
        {"a message too long", long_message.dump(), 400, 6},
        {"another kind", bad_kind.dump(), 400, 6},
        {"a line as text", bad_frame.dump(), 400, 6},
        {"not JSON", "{reports", 400, 6},
        {"no reports", R"({"other": []})", 400, 6},
        {"over 64 KiB", json{{"reports", json::array()}, {"pad", std::string(70000, ' ')}}.dump(),
         400, 6},
    };
    for (const auto& c : cases) {
        Answer answer = request("/v1/crash-reports", &c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_EQ(stored(), c.kept) << c.what;
    }
}

TEST_F(CrashAndUpdateRoutes, ServesTheUpdateManifestAndArchivesFromItsFolder) {
    std::string archive(300000, '\0');
    // Steps of 7 pass through all 256 byte values, zeros and line ends included, so a cut or
    // altered byte would show.
    for (std::size_t i = 0; i < archive.size(); ++i)
        archive[i] = static_cast<char>(i * 7);
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the first request.
    std::ofstream(dir_ / "updates" / "latest.json") << R"({"version":"0.2.0"})";
    std::ofstream(dir_ / "updates" / "velmora-0.2.0.tar.gz", std::ios::binary) << archive;
    // Lies one level above the served folder. It does exist, so the 404 for the path with the
    // encoded slash isn't due to a missing file.
    std::ofstream(dir_ / "secret.txt") << "not for you";

    Answer manifest = request("/updates/latest.json");
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.body, R"({"version":"0.2.0"})");
    Answer bytes = request("/updates/velmora-0.2.0.tar.gz");
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.body, archive);
    for (const char* path :
         {"/updates/missing.tar.gz", "/updates/..%2Fsecret.txt", "/updates/.hidden"})
        EXPECT_EQ(request(path).status, 404) << path;
}

} // namespace
