/*
 * Runs a real asset server on the loopback address and talks to it over plain sockets, so the
 * tests see exact status codes, headers and connection closes. Each test builds a temporary
 * library folder, starts a server whose callback admits only paths below that folder, and sends
 * handwritten requests through a small client. The tests cover admission and byte ranges, slow and
 * idle clients, and closing after an error.
 */
#include "fw/asset_server.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "asset-server-XXXXXX").string();
        // mkdtemp replaces the X's in t itself, hence the writable string. The canonical form
        // keeps the prefix checks true to resolved paths, even where the temporary folder is
        // reached through a symlink.
        path = fs::canonical(::mkdtemp(t.data()));
    }
    ~TempDir() { fs::remove_all(path); }
};

// Slashes are escaped too, so an absolute file path becomes a single segment of the URL: "/a b"
// turns into "%2Fa%20b".
std::string encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes above 127 valid for isalnum and as indexes into the digits.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Sends raw requests on one connection and reads back whole answers.
struct Client {
    int fd;
    explicit Client(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Client() { close(fd); }
    struct Answer {
        int status = 0;
        std::string head, body;
    };
    // Reads until the blank line that ends the head, then until the body has the announced length,
    // which leaves the connection ready for another request. There is no timeout: a server that
    // neither answers nor closes makes this wait. If the connection ends before the head is
    // complete, the status stays 0.
    Answer ask(const std::string& request, bool head_only = false) {
        EXPECT_EQ(send(fd, request.data(), request.size(), 0),
                  static_cast<ssize_t>(request.size()));
        std::string data;
        Answer a;
        char buf[65536];
        std::size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return a;
            data.append(buf, n);
        }
        a.head = data.substr(0, end);
        // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
        a.status = std::stoi(a.head.substr(9, 3));
        auto cl = a.head.find("Content-Length: ");
        std::size_t length = cl == std::string::npos ? 0 : std::stoul(a.head.substr(cl + 16));
        // The last read of the head may already have brought part of the body, or all of it.
        a.body = data.substr(end + 4);
        // An answer to HEAD announces the length of a body that is never sent, so waiting for it
        // would hang.
        while (!head_only && a.body.size() < length) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            a.body.append(buf, n);
        }
        return a;
    }
};

} // namespace

TEST(AssetServer, ServesAdmittedFilesWithRangesToItsOwnAddressOnly) {
    TempDir dir;
    fs::create_directories(dir.path / "library");
    std::string content;
    // The letters repeat every 26 bytes, so a range served from the wrong offset shows: 1000 % 26
    // is 12, so bytes 1000 to 1009 are "m" to "v".
    for (int i = 0; i < 100000; ++i)
        content += static_cast<char>('a' + i % 26);
    std::ofstream(dir.path / "library/take one.mp4", std::ios::binary) << content;
    std::ofstream(dir.path / "secret.txt") << "no";
    const fs::path library = dir.path / "library";
    auto server = fw::AssetServer::start(
        [&](const fs::path& p) { return p.string().starts_with(library.string() + "/"); });
    ASSERT_TRUE(server.ok()) << server.error().text();
    auto& s = **server;
    const std::string base = s.base_url();
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:"));
    const std::string token_path = base.substr(base.find('/', 7));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
    const std::string take = token_path + encode((library / "take one.mp4").string());

    Client c(s.port());
    // The query is no part of the file's name; the file must be found in spite of it.
    auto whole = c.ask("GET " + take + "?v=1 HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_NE(whole.head.find("Content-Type: video/mp4"), std::string::npos);

    // The same connection answers the next request: a media element's seek.
    auto part = c.ask("GET " + take + " HTTP/1.1\r\n" + host + "Range: bytes=1000-1009\r\n\r\n");
    EXPECT_EQ(part.status, 206);
    // Both ends of a range are inclusive, so 1000-1009 is ten bytes.
    EXPECT_EQ(part.body, content.substr(1000, 10));
    EXPECT_NE(part.head.find("Content-Range: bytes 1000-1009/100000"), std::string::npos);

    struct Case {
        std::string request;
        int status;
    };
    const std::string wrong_token =
        "/00000000000000000000000000000000/" + encode((library / "take one.mp4").string());
    // The 416 case starts past the 100000 bytes of the file. The path with "../" begins with the
    // library folder as text and would pass the callback's prefix test unresolved, so its 403 has
    // to come from how the server treats the path first. The missing file lies inside the library,
    // which is why it gives 404 and not 403. The last case has the right address and token but
    // another host name.
    for (const auto& k : std::vector<Case>{
             {"GET " + take + " HTTP/1.1\r\n" + host + "Range: bytes=200000-\r\n\r\n", 416},
             {"GET " + wrong_token + " HTTP/1.1\r\n" + host + "\r\n", 404},
             {"GET " + token_path + encode((dir.path / "secret.txt").string()) + " HTTP/1.1\r\n" +
                  host + "\r\n",
              403},
             {"GET " + token_path + encode((library / "../secret.txt").string()) + " HTTP/1.1\r\n" +
                  host + "\r\n",
              403},
             {"GET " + token_path + encode((library / "missing.mp4").string()) + " HTTP/1.1\r\n" +
                  host + "\r\n",
              404},
             // An end past any 64-bit number is the file's end, not an error.
             {"GET " + take + " HTTP/1.1\r\n" + host +
                  "Range: bytes=10-99999999999999999999999999\r\n\r\n",
              206},
             {"GET " + take + " HTTP/1.1\r\nHost: rebound.example:" + std::to_string(s.port()) +
                  "\r\n\r\n",
              421},
         }) {
        // A connection for each case, so one that the server closes after an error can't spoil the
        // next.
        Client fresh(s.port());
        EXPECT_EQ(fresh.ask(k.request).status, k.status) << k.request;
    }
    Client h(s.port());
    auto head = h.ask("HEAD " + take + " HTTP/1.1\r\n" + host + "\r\n", true);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
}

namespace {

// A library with one file, served by a running server, and a request for it.
struct Served {
    // Declared before the server, so the server is destroyed first and the folder it serves from
    // is removed afterwards.
    TempDir dir;
    std::unique_ptr<fw::AssetServer> server;
    std::string request;
    Served() {
        fs::create_directories(dir.path / "library");
        std::ofstream(dir.path / "library/take.mp4", std::ios::binary) << std::string(5000, 'v');
        const fs::path library = dir.path / "library";
        // library is captured by value because the callback lives on in the server after this
        // constructor returns.
        auto started = fw::AssetServer::start(
            [library](const fs::path& p) { return p.string().starts_with(library.string() + "/"); });
        EXPECT_TRUE(started.ok());
        server = std::move(*started);
        const std::string base = server->base_url();
        request = "GET " + base.substr(base.find('/', 7)) + encode((library / "take.mp4").string()) +
                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n";
    }
};

} // namespace

// Clients that trickle their request heads, or sit idle between requests, hold no place that a
// real request needs.
TEST(AssetServer, SlowAndIdleClientsDontStarveRealRequests) {
    // 200 connections each hold an unfinished request head, and 19 complete requests must still be
    // answered one after another.
    Served s;
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<Client>(s.server->port()));
        ::send(slow.back()->fd, "GET /", 5, MSG_NOSIGNAL);
    }
    std::atomic<bool> done{false};
    // One more byte every 100 ms keeps each head growing without ever ending it. The vector isn't
    // changed once this thread runs, so both threads can use it without a lock.
    std::thread trickle([&] {
        while (!done) {
            // The server may have closed some of these connections, and a full buffer must not
            // stall the loop, so neither a signal nor a wait is wanted here.
            for (auto& c : slow)
                ::send(c->fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    int served = 0;
    for (int i = 0; i < 19; ++i) {
        Client real(s.server->port());
        served += real.ask(s.request).status == 200;
    }
    // Must come before the join, or the thread would never leave its loop; the checks before it
    // don't return early for the same reason.
    done = true;
    trickle.join();
    EXPECT_EQ(served, 19);

    // Keep-alive connections left idle after an answer don't block the next client either.
    std::vector<std::unique_ptr<Client>> idle;
    // Each of these has had its complete answer and stays open, since the request doesn't ask to
    // close.
    for (int i = 0; i < 70; ++i) {
        idle.push_back(std::make_unique<Client>(s.server->port()));
        idle.back()->ask(s.request);
    }
    Client next(s.server->port());
    EXPECT_EQ(next.ask(s.request).status, 200);
}

// A client that asks to close gets its error answer, then the end of the connection.
TEST(AssetServer, ErrorAnswersCloseWhenTheClientAsked) {
    Served s;
    Client c(s.server->port());
    const std::string missing =
        "GET " + s.server->base_url().substr(s.server->base_url().find('/', 7)) +
        "%2Fnowhere HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.server->port()) +
        "\r\nConnection: close\r\n\r\n";
    // The path lies outside the library and doesn't exist either; 403 shows that admission is
    // decided first.
    EXPECT_EQ(c.ask(missing).status, 403);
    char byte;
    // ask has already read the announced body, so 0 here means the server ended the connection in
    // an orderly way and sent nothing more.
    EXPECT_EQ(::recv(c.fd, &byte, 1, 0), 0);
}
