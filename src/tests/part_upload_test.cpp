// Sending a file range with PUT to a small HTTP server on the loopback address.
#include "part_upload/part_upload.hpp"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using velmora::part_upload::address_allowed;
using velmora::part_upload::PartSend;
using velmora::part_upload::send_part;
using velmora::part_upload::Sends;

namespace {

// Takes one request and answers it with `reply` (a whole status line and headers); with
// `stall`, reads the head and then nothing more until the client goes away.
struct OneRequestServer {
    int listener = -1;
    int port = 0;
    std::string head;
    std::string body;
    std::thread thread;

    OneRequestServer(std::string reply, bool stall = false) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        thread = std::thread([this, reply = std::move(reply), stall] {
            int c = ::accept(listener, nullptr, nullptr);
            if (c < 0)
                return;
            std::string got;
            char chunk[65536];
            std::size_t end;
            while ((end = got.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                got.append(chunk, static_cast<std::size_t>(n));
            }
            head = got.substr(0, end);
            got.erase(0, end + 4);
            if (stall) {
                while (::recv(c, chunk, 1, MSG_PEEK) > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::close(c);
                return;
            }
            if (head.find("Expect: 100-continue") != std::string::npos)
                ::send(c, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
            const auto at = head.find("Content-Length: ");
            const std::size_t length =
                at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
            while (got.size() < length) {
                ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                got.append(chunk, static_cast<std::size_t>(n));
            }
            body = got;
            const std::string answer = reply + "Content-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~OneRequestServer() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        if (thread.joinable())
            thread.join();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port) + "/v1/storage/uploads/abc/2?x=1";
    }
};

struct Fixture : ::testing::Test {
    fs::path folder = fs::temp_directory_path() / ("velmora-part-" + std::to_string(::getpid()));
    fs::path file = folder / "take.bin";
    std::string bytes;
    void SetUp() override {
        fs::create_directories(folder);
        std::mt19937 random(7);
        bytes.resize(3 * 1024 * 1024 + 100);
        for (auto& b : bytes)
            b = static_cast<char>(random());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    void TearDown() override { fs::remove_all(folder); }
};

using PartUpload = Fixture;

TEST_F(PartUpload, SendsExactlyTheRangeWithItsLengthAndAnswersStatusAndEtag) {
    const std::uint64_t start = 5, end = 3 * 1024 * 1024 + 12;
    std::atomic<bool> cancelled{false};
    std::optional<velmora::part_upload::PartAnswer> answer;
    std::string head, body;
    {
        OneRequestServer server("HTTP/1.1 200 OK\r\nETag: \"0123abcd\"\r\n");
        auto sent = send_part({file, start, end, server.url(), {}}, cancelled);
        ASSERT_TRUE(sent) << sent.error().text();
        answer = *sent;
        server.thread.join();
        head = server.head;
        body = server.body;
    }
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->etag, "\"0123abcd\"");
    EXPECT_TRUE(head.starts_with("PUT /v1/storage/uploads/abc/2?x=1 HTTP/1.1")) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(end - start)), std::string::npos);
    ASSERT_EQ(body.size(), end - start);
    EXPECT_TRUE(body == bytes.substr(start, end - start));
}

TEST_F(PartUpload, AnAnswerWithoutEtagComesBackAsItIs) {
    std::atomic<bool> cancelled{false};
    OneRequestServer server("HTTP/1.1 403 Forbidden\r\n");
    auto sent = send_part({file, 0, 10, server.url(), {}}, cancelled);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(sent->status, 403);
    EXPECT_FALSE(sent->etag);
}

TEST_F(PartUpload, NamesTheContentTypeOnlyWhenGiven) {
    for (const std::string type : {"", "video/mp2t"}) {
        std::atomic<bool> cancelled{false};
        std::string head;
        {
            OneRequestServer server("HTTP/1.1 200 OK\r\n");
            auto sent = send_part({file, 0, 188, server.url(), type}, cancelled);
            ASSERT_TRUE(sent) << sent.error().text();
            server.thread.join();
            head = server.head;
        }
        const auto at = head.find("Content-Type:");
        if (type.empty())
            EXPECT_EQ(at, std::string::npos) << head;
        else
            EXPECT_NE(head.find("Content-Type: " + type), std::string::npos) << head;
    }
}

TEST_F(PartUpload, RefusesWhatItCantSendWhole) {
    std::atomic<bool> cancelled{false};
    fs::create_symlink(file, folder / "link.bin");
    const std::string loopback = "http://127.0.0.1:9/part";
    const struct {
        PartSend part;
        const char* error;
    } cases[] = {
        {{file, 0, bytes.size() + 1, loopback, {}}, "The file changed while it was being sent."},
        {{file, 10, 5, loopback, {}}, "That part of the file doesn't exist."},
        {{folder, 0, 1, loopback, {}}, "Only a file can be sent."},
        {{folder / "link.bin", 0, 1, loopback, {}}, "Couldn't open the file to send it: "},
        {{file, 0, 1, "http://example.com/part", {}}, "Files can only be sent to a secure address."},
    };
    for (const auto& c : cases) {
        auto sent = send_part(c.part, cancelled);
        ASSERT_FALSE(sent) << c.error;
        EXPECT_TRUE(sent.error().text().starts_with(c.error)) << sent.error().text();
    }
}

TEST(PartUploadAddress, HttpsAnywhereAndPlainHttpOnlyToLoopback) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://storage.example.com/a?sig=1", true},
        {"http://127.0.0.1:8787/v1/storage/uploads/x/1", true},
        {"http://127.0.0.1/x", true},
        {"http://example.com/x", false},
        {"http://localhost:8787/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://127.0.0.1@example.com/x", false},
        {"https://user:secret@example.com/x", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/x", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address_allowed(c.url), c.allowed) << c.url;
}

TEST_F(PartUpload, ACancelStopsAStalledSendEvenWhenItCameFirst) {
    Sends sends;
    // Overtaken: the cancel arrives before the send has begun.
    sends.cancel("early");
    auto early = sends.begin("early");
    EXPECT_TRUE(*early);
    sends.finish("early", early);
    EXPECT_FALSE(*sends.begin("early")) << "a cancel is used once";

    OneRequestServer server("", /*stall=*/true);
    auto flag = sends.begin("stalled");
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sends.cancel("stalled");
    });
    auto sent = send_part({file, 0, bytes.size(), server.url(), {}}, *flag);
    canceller.join();
    sends.finish("stalled", flag);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), "Cancelled.");
}

} // namespace
