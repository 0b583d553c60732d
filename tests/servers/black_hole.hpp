// A loopback server that accepts connections and never reads from them: whatever sends to it
// stalls once the socket buffers are full.
#pragma once

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_servers {

class BlackHole {
  public:
    // `receive_buffer` > 0 shrinks each accepted connection's receive buffer, so a sender stalls
    // sooner.
    explicit BlackHole(int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accepter_ = std::thread([this, receive_buffer] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                if (receive_buffer > 0)
                    ::setsockopt(c, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
                std::lock_guard lock(mutex_);
                held_.push_back(c);
            }
        });
    }
    ~BlackHole() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accepter_.join();
        drop_connections();
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    // Closes every accepted connection; the listener stays.
    void drop_connections() {
        std::lock_guard lock(mutex_);
        for (int c : held_)
            ::close(c);
        held_.clear();
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread accepter_;
    std::mutex mutex_;
    std::vector<int> held_;
};

} // namespace test_servers
