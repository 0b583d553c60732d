// The local RTMP server of rtmp-server.sh as a test fixture: started on free loopback ports,
// stopped (and restartable) by the test, its recordings read back with ffprobe.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_servers {

inline std::filesystem::path servers_dir() {
    return std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "servers";
}

// A loopback TCP port nobody listens on right now. It is picked at random below the kernel's
// ephemeral range (32768 and up): a port the kernel hands out can be taken by another test's
// outgoing connection between this pick and the server's own bind, and tests run side by side.
inline int free_port() {
    static std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> range(20000, 32000);
    for (int attempt = 0;; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = attempt < 200 ? htons(static_cast<uint16_t>(range(pick))) : 0;
        socklen_t len = sizeof a;
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        if (bound)
            return ntohs(a.sin_port);
    }
}

inline bool listening(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Runs a command and answers its standard output.
inline std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class RtmpServer {
  public:
    // `tls`: also an RTMPS listener, its certificate signed by the test authority named by
    // $VELMORA_TEST_CA (see with-test-ca.sh) or one of its own.
    RtmpServer(std::filesystem::path folder, bool tls)
        : folder_(std::move(folder)), port_(free_port()), tls_port_(tls ? free_port() : 0) {
        start();
    }
    ~RtmpServer() { stop(); }
    RtmpServer(const RtmpServer&) = delete;
    RtmpServer& operator=(const RtmpServer&) = delete;

    void start() {
        std::vector<std::string> args = {(servers_dir() / "rtmp-server.sh").string(),
                                         folder_.string(), std::to_string(port_)};
        if (tls_port_) {
            args.push_back(std::to_string(tls_port_));
            if (const char* ca = std::getenv("VELMORA_TEST_CA"))
                args.push_back(ca);
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!listening(port_) || (tls_port_ && !listening(tls_port_))) {
            if (std::chrono::steady_clock::now() > until)
                throw std::runtime_error("nginx didn't start: see " +
                                         (folder_ / "error.log").string());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

    std::string url(const std::string& name) const {
        return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + name;
    }
    std::string tls_url(const std::string& name) const {
        return "rtmps://127.0.0.1:" + std::to_string(tls_port_) + "/live/" + name;
    }
    std::filesystem::path recording(const std::string& name) const {
        return folder_ / "rec" / (name + ".flv");
    }
    int port() const { return port_; }

  private:
    std::filesystem::path folder_;
    int port_;
    int tls_port_;
    pid_t pid_ = 0;
};

// Video frames that decode from a recording.
inline int decoded_frames(const std::filesystem::path& file) {
    const std::string out = output_of(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
        "-of default=nw=1:nk=1 '" +
        file.string() + "'");
    return out.empty() ? -1 : std::stoi(out);
}

} // namespace test_servers
