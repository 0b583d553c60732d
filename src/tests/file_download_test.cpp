// Downloading into a library folder from a small HTTP server on the loopback address.
#include "file_download/file_download.hpp"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using velmora::file_download::fetch_into;
using velmora::file_download::temporary_of;

namespace {

// Answers one GET with `status` and `body`, declaring `length` bytes; with `stall`, keeps the
// connection open without sending more until the client goes away.
struct OneGetServer {
    // The listener is shared with the thread: the destructor shuts it down to release a pending
    // accept.
    int listener = -1;
    int port = 0;
    std::thread thread;

    OneGetServer(int status, std::string body, std::size_t length, bool stall) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the system picks a free one, and `getsockname` reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        // The body is moved into the thread's own state, since the constructor's argument is gone
        // before the answer is sent.
        thread = std::thread([this, status, body = std::move(body), length, stall] {
            int c = ::accept(listener, nullptr, nullptr);
            // Reached when the server is destroyed before a client connects.
            if (c < 0)
                return;
            std::string got;
            char chunk[4096];
            // A request can arrive in pieces, so it is read up to the blank line that ends its
            // headers.
            while (got.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                got.append(chunk, static_cast<std::size_t>(n));
            }
            // The declared length is independent of the body's, which is how a test promises a
            // whole file and delivers half of it.
            std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                 " X\r\nContent-Length: " + std::to_string(length) +
                                 "\r\nConnection: close\r\n\r\n" + body;
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            // The read blocks while the client waits, and returns 0 or an error once the client
            // closes its end.
            if (stall)
                while (::recv(c, chunk, 1, 0) > 0) {
                }
            ::close(c);
        });
    }
    // On Linux the shutdown wakes a thread still blocked in accept; without it the join could wait
    // for ever. The join itself is needed because destroying a running `std::thread` ends the
    // program.
    ~OneGetServer() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        if (thread.joinable())
            thread.join();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port) + "/v1/storage/sync/abc?expires=1";
    }
};

// Computes the expected hash straight from OpenSSL, so the tests don't rely on the code under test
// for it.
std::string sha256(const std::string& bytes) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        // Two hex digits and the closing zero fill `two` exactly; the padding keeps a byte such as
        // 7 as "07".
        std::snprintf(two, sizeof two, "%02x", sum[i]);
        out += two;
    }
    return out;
}

// A missing file reads as an empty string, so comparing with text that isn't empty also proves the
// file is there.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Each test gets a clean folder and about 2 MiB of content. `file` lies three levels below the
// temporary folder's own entry, and those levels don't exist until a test or the download makes
// them.
struct FileDownload : ::testing::Test {
    fs::path folder = fs::temp_directory_path() / ("velmora-download-" + std::to_string(::getpid()));
    fs::path file = folder / "Scripts" / "Talks" / "talk.txt";
    std::string bytes;
    void SetUp() override {
        fs::remove_all(folder);
        // A fixed seed gives the same bytes on each run, so a failure can be repeated.
        std::mt19937 random(11);
        // The 17 odd bytes keep the size off any round block boundary, so a lost last partial
        // block would show.
        bytes.resize(2 * 1024 * 1024 + 17);
        for (auto& b : bytes)
            b = static_cast<char>(random());
    }
    void TearDown() override { fs::remove_all(folder); }
};

} // namespace

TEST_F(FileDownload, PlacesOnlyAWholeBodyWithTheExpectedHash) {
    // Stands in the target file before a download. Its hash also serves as the wrong one in the
    // "another content" case.
    const std::string before = "the file as it was";
    // Each row sets what the server does and what the caller asks for, and `kind` names the
    // outcome. The failing rows all start with a file in place, which the checks at the end of the
    // loop depend on.
    const struct {
        const char* name;
        int status;
        std::size_t sent;     // bytes of `bytes` the server sends
        bool stall;           // then keeps the connection open
        bool wrong_hash;      // the expected hash is another content's
        int cancel_after_ms;  // 0: never cancelled
        bool existing;        // a file is at the place already
        bool place;
        const char* kind;     // the failure's kind, or "" for success
    } cases[] = {
        {"complete into a new folder", 200, bytes.size(), false, false, 0, false, true, ""},
        {"complete over a file", 200, bytes.size(), false, false, 0, true, true, ""},
        {"verified but left for the caller", 200, bytes.size(), false, false, 0, true, false, ""},
        {"another content", 200, bytes.size(), false, true, 0, true, true, "mismatch"},
        {"storage refuses", 403, 0, false, false, 0, true, true, "refused"},
        {"headers then nothing", 200, 0, true, false, 0, true, true, "stalled"},
        {"half a body then nothing", 200, bytes.size() / 2, true, false, 0, true, true, "stalled"},
        {"cancelled midway", 200, bytes.size() / 2, true, false, 300, true, true, "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        if (c.existing) {
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << before;
        }
        // The full size is declared whatever is sent. In the 403 row no body follows, so the
        // refusal must come from the status and not from the missing bytes. The server lives for
        // one row, and its destructor waits for its thread.
        OneGetServer server(c.status, bytes.substr(0, c.sent), bytes.size(), c.stall);
        std::atomic<bool> cancelled{false};
        std::thread canceller;
        if (c.cancel_after_ms > 0)
            canceller = std::thread([&] {
                // The cancel comes at 300 ms, well before the stall limit of one second, so the
                // row can't end as "stalled" instead.
                std::this_thread::sleep_for(std::chrono::milliseconds(c.cancel_after_ms));
                cancelled = true;
            });
        std::uint64_t progress_seen = 0;
        const auto started = std::chrono::steady_clock::now();
        auto got = fetch_into({.url = server.url(),
                               .file = file,
                               .sha256 = sha256(c.wrong_hash ? before : bytes),
                               .place = c.place,
                               .stall = std::chrono::seconds(1)},
                              cancelled, [&](std::uint64_t done, std::uint64_t) { progress_seen = done; });
        const auto took = std::chrono::steady_clock::now() - started;
        // Joined before any fatal assertion: those return from the test at once, and leaving with
        // a joinable thread would end the program.
        if (canceller.joinable())
            canceller.join();
        // Stalls and cancels end promptly, not when a server gives up.
        EXPECT_LT(took, std::chrono::seconds(10));
        // An upper bound only, since a failed row may have received nothing or half.
        EXPECT_LE(progress_seen, bytes.size());
        if (*c.kind == '\0') {
            ASSERT_TRUE(got) << got.error().payload.dump();
            EXPECT_EQ(got->size, bytes.size());
            EXPECT_GT(got->modified_ms, 0);
            if (c.place) {
                EXPECT_EQ(contents(file), bytes);
                EXPECT_FALSE(fs::exists(temporary_of(file)));
            } else {
                // With `place` off the checked bytes wait under the temporary name, and the file
                // already there is unchanged.
                EXPECT_EQ(contents(temporary_of(file)), bytes);
                EXPECT_EQ(contents(file), before);
            }
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().payload["kind"], c.kind) << got.error().payload.dump();
        // The HTTP status is checked just for the refused row, the one row where it isn't 200.
        if (c.status != 200) {
            EXPECT_EQ(got.error().payload["status"], c.status);
        }
        // After a failure neither a temporary file nor a changed target may remain.
        EXPECT_FALSE(fs::exists(temporary_of(file)));
        EXPECT_EQ(contents(file), before);
    }
}

TEST_F(FileDownload, RefusesPlainAddressesElsewhereAndNamesAnUnreachableOne) {
    std::atomic<bool> cancelled{false};
    // Plain HTTP is accepted for the loopback address, as the test above shows, but not for other
    // hosts.
    auto plain = fetch_into({.url = "http://example.com/x", .file = file, .sha256 = sha256(bytes)},
                            cancelled);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(), "Files can only be downloaded from a secure address.");
    // The refusal comes before any folder is made on disk.
    EXPECT_FALSE(fs::exists(file.parent_path()));

    // A port that was just free: nothing listens there.
    int port;
    {
        // Borrows a port from the system. The shutdown lets the thread's accept fail, and leaving
        // the block joins the thread and closes the socket, so a connection to that port is then
        // refused.
        OneGetServer gone(200, "", 0, false);
        port = gone.port;
        ::shutdown(gone.listener, SHUT_RDWR);
    }
    auto unreachable = fetch_into(
        {.url = "http://127.0.0.1:" + std::to_string(port) + "/x", .file = file, .sha256 = sha256(bytes)},
        cancelled);
    ASSERT_FALSE(unreachable);
    // Failing to connect has a kind of its own, apart from "refused", which means a server
    // answered with an error status.
    EXPECT_EQ(unreachable.error().payload["kind"], "unreachable");
    EXPECT_FALSE(fs::exists(temporary_of(file)));
    EXPECT_FALSE(fs::exists(file));
}
