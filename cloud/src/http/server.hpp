#pragma once
// The listener: HTTP/1.1 with keep-alive, plain on loopback or HTTPS with the given certificate,
// answering each request on one of a fixed number of threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cloud {

class Service;

class Server {
  public:
    Server(Service& service, const std::string& host, std::uint16_t port, int threads);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // Serves until stop() or SIGINT/SIGTERM.
    void run();
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace cloud
