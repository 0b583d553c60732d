// One running copy per user: a second start hands its arguments and working folder to the
// running copy over a Unix socket in the user's runtime folder and ends with status 0.
#pragma once

#include "fw/plugin.hpp"
#include "fw/unique_fd.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw::single_instance {

using OnSecondInstance = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// The plugin; its set-up either ends this process (another copy runs) or starts listening.
Plugin plugin(OnSecondInstance callback);

// The socket both copies meet at.
std::filesystem::path socket_path(const std::filesystem::path& runtime_dir,
                                  const std::string& identifier);

// The pieces of the hand-over, apart from the plugin so that they can be tested.
struct Message {
    std::vector<std::string> args;
    std::string cwd;
};

// Sends the message to a running copy. True when a running copy took it.
bool hand_over(const std::filesystem::path& socket, const Message& message);

// A listening socket, closed and removed when it goes away.
class Listener {
    struct Key {};

  public:
    Listener(Key, int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    // Binds the socket (mode 0600, in a folder only this user can enter); fails when another copy
    // holds it.
    static Result<std::unique_ptr<Listener>> bind(const std::filesystem::path& socket);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Waits for the next copy; nullopt once the listener is closed. Connections from other users
    // and malformed messages are dropped. Connections are read side by side, each given a short
    // time to send its whole message, so a silent one can't hold up the next start.
    std::optional<Message> accept_next();
    void close();

  private:
    struct Pending {
        UniqueFd fd;
        std::string text;
        std::chrono::steady_clock::time_point deadline;
    };
    std::optional<Message> finish(Pending& client);

    int fd_;
    std::filesystem::path path_;
    std::vector<Pending> pending_;
};

} // namespace fw::single_instance
