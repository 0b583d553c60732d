// A model hub of the tests' own: answers every request the same way, in one of several manners,
// so it can misbehave as a real server might (no length, too long, an error, a stall).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace speech_test {

using namespace std::chrono_literals;

// A hub that answers every request the same way, in one of several manners.
class Hub {
  public:
    // model sends the body with its true length. no_length and too_long give no length, so the end
    // of the body is the closing of the connection, and too_long sends the body twice. stall
    // promises the full length, sends at most the first 1000 bytes and then holds the connection
    // open.
    enum class Manner { model, no_length, too_long, error, stall };

    // The pause is slept after each chunk that send_all() gets out, so it slows a body down only
    // in steps of up to 1 MiB.
    Hub(Manner manner, std::string body, std::chrono::milliseconds pause = 0ms)
        : manner_(manner), body_(std::move(body)), pause_(pause) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port stays 0, so the system picks a free one, and getsockname() reads it back for
        // origin().
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started here rather than in the initializer list, because serve() uses members declared
        // after thread_, which are constructed later than it.
        thread_ = std::thread([this] { serve(); });
    }
    ~Hub() {
        // The flag comes first so that stalled and half-sent answers end. The shutdown then wakes
        // the blocked accept(), and thread_ is joined before clients_ is walked, since serve() may
        // still be adding to it.
        done_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& t : clients_)
            t.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_; }
    std::string last_request() {
        std::lock_guard lock(mutex_);
        return last_;
    }

  private:
    void serve() {
        while (!done_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            // Counted on accept, before the request is read, so requests() can already be 1 while
            // last_request() is still empty.
            ++requests_;
            clients_.emplace_back([this, c] { answer(c); });
        }
    }
    void send_all(int c, const std::string& s) {
        for (std::size_t at = 0; at < s.size() && !done_;) {
            // With MSG_NOSIGNAL a client that has hung up gives an error here instead of a SIGPIPE
            // that would end the test process.
            const auto n = ::send(c, s.data() + at, std::min<std::size_t>(s.size() - at, 1 << 20),
                                  MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += static_cast<std::size_t>(n);
            if (pause_ > 0ms)
                std::this_thread::sleep_for(pause_);
        }
    }
    void answer(int c) {
        std::string request;
        char buf[4096];
        // Reads up to the blank line that ends the headers. If the client closes earlier, what
        // came so far is kept and still answered.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            last_ = request;
        }
        switch (manner_) {
        case Manner::model:
            send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                            "\r\nConnection: close\r\n\r\n" + body_);
            break;
        case Manner::no_length:
            send_all(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body_);
            break;
        case Manner::too_long:
            send_all(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body_ + body_);
            break;
        case Manner::error:
            send_all(c, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
            break;
        case Manner::stall:
            send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                            "\r\n\r\n" + body_.substr(0, 1000));
            while (!done_)
                std::this_thread::sleep_for(20ms);
            break;
        }
        ::close(c);
    }

    Manner manner_;
    std::string body_;
    std::chrono::milliseconds pause_;
    int fd_ = -1, port_ = 0;
    std::atomic<int> requests_ = 0;
    std::atomic<bool> done_ = false;
    std::thread thread_;
    std::vector<std::thread> clients_;
    std::mutex mutex_;
    std::string last_;
};

} // namespace speech_test
