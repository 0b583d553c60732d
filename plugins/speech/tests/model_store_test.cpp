// Fetching a model: from a real velmora-cloud on loopback, falling back to a second server as the
// hub, with progress, digest and length checks, cancel, stalls and two callers at once. The hub
// here is a small server of the test's own, so it can misbehave in the ways a real one might.
#include "model_store.hpp"
#include "sha256_hex.hpp"
#include "test_hub.hpp"

#include "fw/log.hpp"

#include "config.hpp"
#include "http/server.hpp"
#include "service.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

using namespace plugins::speech;
using speech_test::Hub;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test calls ensure_model through the fixture's fetch, against servers on loopback, and then
// checks the returned path or error text, the recorded progress and what is left in the folder.
// SetUp makes a fresh folder, a body of random bytes and the row whose digest and size a download
// has to match. Cloud serves files from disk below repository_path, while Hub is handed its body
// and the manner in which to send it. A test that replaces model_ must rebuild row_ before it
// fetches, or a good body would count as corrupt.
constexpr const char* repository_path =
    "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1";

using speech_tests::sha256;

// The fixed seed gives the same bytes on every run, so a failure can be repeated. One generator
// step goes into each byte, so a shorter result is the start of a longer one.
std::string random_bytes(std::size_t n) {
    std::mt19937 gen(11);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// A real velmora-cloud with a models folder.
class Cloud {
  public:
    explicit Cloud(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_ / "models" / repository_path);
        cloud::Config config;
        config.data_dir = dir_.string();
        config.database = (dir_ / "cloud.sqlite3").string();
        config.objects_dir = (dir_ / "objects").string();
        config.secret_key_file = (dir_ / "service.key").string();
        config.models_dir = (dir_ / "models").string();
        config.threads = 2;
        service_ = std::make_unique<cloud::Service>(config);
        // Port 0 lets the system pick a free port, which is why origin() asks the server for the
        // number instead of knowing it.
        server_ = std::make_unique<cloud::Server>(*service_, "127.0.0.1", 0, 2);
        thread_ = std::thread([this] { server_->run(); });
    }
    ~Cloud() {
        // stop() has to come before join(): the thread ends only when run() returns.
        server_->stop();
        thread_.join();
    }
    void place(const std::string& name, const std::string& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // a request made after place() finds the whole file.
        std::ofstream(dir_ / "models" / repository_path / name, std::ios::binary) << bytes;
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  private:
    fs::path dir_;
    // Declared before server_, which is built from *service_: members are destroyed in reverse
    // order, so the server goes before the service it uses.
    std::unique_ptr<cloud::Service> service_;
    std::unique_ptr<cloud::Server> server_;
    std::thread thread_;
};

class ModelDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep runs side by side out of each other's files;
        // remove_all then clears what an earlier process with the same id may have left.
        dir_ = fs::temp_directory_path() / ("vx-models-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A source that fails says why in the log; shown here beside a failing expectation.
        fw::log::set_sink([](fw::log::Level, std::string_view text) {
            // A string_view need not end in a zero byte, so the length is passed along with the
            // pointer.
            std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
        });
        // 5,243,003 bytes: enough to cross the 2 MiB mark twice and still end off a step, so the
        // final progress report differs from both step reports.
        model_ = random_bytes(5 * 1024 * 1024 + 123);
        row_ = {"test-model.bin", sha256(model_), model_.size()};
    }
    void TearDown() override {
        fw::log::set_sink(nullptr);
        fs::remove_all(dir_);
    }

    struct Outcome {
        fw::Result<fs::path> result;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    };
    // Runs one ensure_model call to its end and keeps its progress. Each call has its own list
    // and, unless one is passed, its own cancel flag, so callers on two threads don't mix.
    // on_progress runs inside the report, which lets a test set the flag at a chosen byte count.
    Outcome fetch(const ModelSources& sources,
                  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false),
                  std::function<void(std::uint64_t)> on_progress = {}) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
        auto result = ensure_model(folder(), row_, sources, cancel,
                                   [&](std::uint64_t done, std::uint64_t total) {
                                       seen.push_back({done, total});
                                       if (on_progress)
                                           on_progress(done);
                                   });
        return {std::move(result), std::move(seen)};
    }
    fs::path folder() const { return dir_ / "speech-models"; }
    bool part_left() const { return fs::exists(folder() / "test-model.bin.part"); }
    // A missing file reads as an empty string, so comparing with model_ also fails when nothing
    // was installed.
    std::string installed() const {
        std::ifstream in(folder() / "test-model.bin", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    std::string model_;
    ModelRow row_;
};

// Gives a success a text of its own, so a test expecting an error shows a readable mismatch
// instead of asking a successful result for its error.
std::string failure(const fw::Result<fs::path>& r) {
    return r ? "(succeeded)" : r.error().text();
}

} // namespace

TEST_F(ModelDownload, FromTheServiceWithProgressEveryTwoMebibytesAndAtTheEnd) {
    Cloud cloud(dir_ / "cloud");
    cloud.place("test-model.bin", model_);
    auto got = fetch({.host = cloud.origin()});
    ASSERT_TRUE(got.result) << failure(got.result);
    EXPECT_EQ(*got.result, folder() / "test-model.bin");
    EXPECT_EQ(installed(), model_);
    ASSERT_EQ(got.progress.size(), 3u);
    // Leaves out the last report, which is the end of the file. A step is noticed only once a
    // block has arrived, so each may overshoot by less than 262,144 bytes: the first lies from
    // 2,097,152 up to 2,359,296, the second from 4,194,304 up to 4,456,448.
    for (std::size_t i = 0; i + 1 < got.progress.size(); ++i) {
        EXPECT_GE(got.progress[i].first, (i + 1) * 2097152u);
        EXPECT_LT(got.progress[i].first, (i + 1) * 2097152u + 262144u);
    }
    EXPECT_EQ(got.progress.back(), std::make_pair(std::uint64_t(model_.size()), std::uint64_t(model_.size())));

    // Present now: trusted and returned without asking anyone.
    auto again = fetch({});
    ASSERT_TRUE(again.result);
    EXPECT_TRUE(again.progress.empty());
}

TEST_F(ModelDownload, TheHubStandsInForAFailingServiceAndItsErrorIsTheOneTold) {
    Cloud cloud(dir_ / "cloud"); // has no such file: 404
    Hub hub(Hub::Manner::no_length, model_);
    auto got = fetch({.host = cloud.origin(), .hub = hub.origin()});
    ASSERT_TRUE(got.result) << failure(got.result);
    EXPECT_EQ(installed(), model_);
    // Without a length, progress is told against the table's size.
    ASSERT_FALSE(got.progress.empty());
    EXPECT_EQ(got.progress.back().second, model_.size());
    EXPECT_NE(hub.last_request().find(std::string("GET /") + repository_path + "/test-model.bin"),
              std::string::npos);
    EXPECT_NE(hub.last_request().find("X-Velmora-Client: app"), std::string::npos);

    // With the file still in place the next fetch would return it and never reach the failing
    // servers.
    fs::remove(folder() / "test-model.bin");
    Hub broken(Hub::Manner::error, "");
    // Both sources fail here, the service with 404 and the hub with 503; the message carries the
    // hub's, the last one tried.
    auto failed = fetch({.host = cloud.origin(), .hub = broken.origin()});
    EXPECT_EQ(failure(failed.result), "Couldn't download the speech model: the server answered 503");
    auto nowhere = fetch({});
    EXPECT_EQ(failure(nowhere.result), "Couldn't download the speech model: no model hub is set");
}

TEST_F(ModelDownload, AWrongOrOverlongBodyIsCorruptAndLeavesNothing) {
    std::string flipped = model_;
    // One changed bit leaves the length right, so only the digest can tell. row_ still describes
    // the unchanged model_.
    flipped[1000] ^= 1;
    struct Case {
        const char* what;
        Hub::Manner manner;
        std::string body;
    } cases[] = {
        {"wrong digest", Hub::Manner::model, flipped},
        {"longer than the table says", Hub::Manner::too_long, model_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Hub hub(c.manner, c.body);
        auto got = fetch({.hub = hub.origin()});
        EXPECT_EQ(failure(got.result), "The downloaded speech model was corrupted; try again.");
        EXPECT_FALSE(part_left());
        EXPECT_FALSE(fs::exists(folder() / "test-model.bin"));
    }
}

TEST_F(ModelDownload, CancelEndsADownloadOrAStallAndSilenceFailsAtTheLimit) {
    // Larger than the fixture's body so that the cancel falls well inside it: reports come about
    // every 2 MiB, the first at or past 10,000,000 is the fifth, near 10,485,760, and some 4
    // million bytes are then still to come.
    model_ = random_bytes(14 * 1024 * 1024);
    row_ = {"test-model.bin", sha256(model_), model_.size()};
    {
        Hub hub(Hub::Manner::model, model_, 5ms);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto got = fetch({.hub = hub.origin()}, cancel,
                         [&](std::uint64_t done) { *cancel = done >= 10'000'000; });
        EXPECT_EQ(failure(got.result), "The speech model download was cancelled.");
        EXPECT_FALSE(part_left());
    }
    {
        Hub stalled(Hub::Manner::stall, model_);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // Runs on a second thread because this fetch returns only once the flag is set, and this
        // thread has to set it.
        auto waiting = std::async(std::launch::async, [&] {
            return fetch({.hub = stalled.origin(), .stall_limit = 60s}, cancel);
        });
        // Gives the download time to get under way, so the cancel arrives during the stall and not
        // before it.
        std::this_thread::sleep_for(300ms);
        *cancel = true;
        // Far less than the minute the stall limit would take.
        ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(failure(waiting.get().result), "The speech model download was cancelled.");
        EXPECT_FALSE(part_left());
    }
    {
        Hub stalled(Hub::Manner::stall, model_);
        // The cancel flag stays false here, so only the one-second limit can end the fetch.
        auto got = fetch({.hub = stalled.origin(), .stall_limit = 1s});
        EXPECT_TRUE(failure(got.result).starts_with("Couldn't download the speech model: "))
            << failure(got.result);
        EXPECT_FALSE(part_left());
    }
}

TEST_F(ModelDownload, TwoCallersShareOneDownload) {
    Hub hub(Hub::Manner::model, model_, 2ms);
    auto first = std::async(std::launch::async, [&] { return fetch({.hub = hub.origin()}); });
    auto second = std::async(std::launch::async, [&] { return fetch({.hub = hub.origin()}); });
    auto a = first.get(), b = second.get();
    ASSERT_TRUE(a.result) << failure(a.result);
    ASSERT_TRUE(b.result) << failure(b.result);
    // Both callers succeeded, yet the hub saw a single request: the later one used the file the
    // earlier one fetched.
    EXPECT_EQ(hub.requests(), 1);
    EXPECT_EQ(installed(), model_);

    // A waiter that is cancelled stops waiting at once.
    fs::remove(folder() / "test-model.bin");
    Hub slow(Hub::Manner::stall, model_);
    auto holder_cancel = std::make_shared<std::atomic<bool>>(false);
    auto holder = std::async(std::launch::async, [&] {
        return fetch({.hub = slow.origin(), .stall_limit = 60s}, holder_cancel);
    });
    // The holder must own the download before the waiter comes, or the waiter might start it
    // itself; a request seen by the hub proves that it does.
    while (slow.requests() == 0)
        std::this_thread::sleep_for(10ms);
    auto waiter_cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(failure(fetch({.hub = slow.origin()}, waiter_cancel).result),
              "The speech model download was cancelled.");
    *holder_cancel = true;
    // Comes after the waiter's check, which shows that the waiter gave up while the holder was
    // still downloading.
    EXPECT_EQ(failure(holder.get().result), "The speech model download was cancelled.");
}
