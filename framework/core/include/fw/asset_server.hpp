// The asset protocol over HTTP on the loopback address. WebKitGTK's media player plays only
// http(s), file, blob and data addresses, so library media reach <video> and <audio> this way;
// the pages get the base address with the IPC object and build file addresses from it.
//
// Every address holds a random token made at start, and a request must name the server by its
// loopback address and port, so neither another program guessing paths nor a web page whose
// name resolves to the loopback address can read a file. Files are served only where the
// `allowed` rule says, with Range requests so media can seek.
//
// A client that sends its request head slowly, or keeps a connection idle, can't hold a place
// for long: a head must arrive whole within a few seconds, and at the connection limit the
// connection that has waited longest for a head gives way to the new one.
#pragma once

#include "fw/result.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fw {

class AssetServer {
    struct Key {};

  public:
    using Allowed = std::function<bool(const std::filesystem::path& canonical)>;

    static Result<std::unique_ptr<AssetServer>> start(Allowed allowed,
                                                      std::string page_origin = "app://localhost");
    AssetServer(Key, int fd, int port, std::string token, Allowed allowed, std::string origin);
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // "http://127.0.0.1:<port>/<token>/"; a file's address is this followed by its absolute
    // path, percent-encoded as one component.
    std::string base_url() const;
    int port() const { return port_; }

  private:
    void accept_loop();
    void serve(int client);

    int fd_;
    int port_;
    std::string token_;
    Allowed allowed_;
    std::string origin_;
    // Marks a connection as waiting for a request head (an idle keep-alive connection, or one
    // whose head is still arriving), or as busy answering one.
    void waiting_for_head(int fd, bool waiting);
    // Makes room at the limit: ends the connection that has waited longest for a head.
    bool end_longest_waiting();

    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex waiting_mutex_;
    std::map<int, std::chrono::steady_clock::time_point> waiting_;
    std::thread acceptor_;
};

} // namespace fw
