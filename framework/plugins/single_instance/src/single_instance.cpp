/*
 * Keeps a program to one running copy per user by means of a Unix socket. A new start first tries
 * to send its arguments and folder to a listening copy and exits once "ok" comes back; if that
 * fails, it binds the socket itself, and a background thread takes messages from later starts and
 * passes them to the callback. A message is one JSON object, ended by the sender closing its
 * writing side, and both ends check that the other belongs to the same user. Clients that haven't
 * finished sending wait in pending_, which lasts across calls of accept_next.
 */
#include "fw/plugins/single_instance.hpp"

#include "fw/app.hpp"
#include "fw/json_depth.hpp"
#include "fw/log.hpp"
#include "fw/own_process.hpp"
#include "fw/unique_fd.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fw::single_instance {
namespace {

// Bounds what is read from one connection in either direction: 1 << 20 is 1,048,576 bytes, and a
// single byte more drops the connection.
constexpr std::size_t max_message = 1 << 20;
// A second start sends its message at once; a connection that stays silent longer is dropped.
constexpr std::chrono::seconds client_deadline{2};
constexpr std::size_t max_pending = 32;
// The setup loop compares bind's error with this text to tell a live copy, which is worth another
// try, from failures that end the loop.
constexpr std::string_view another_copy = "another copy is running";

using Fd = UniqueFd;

// The path must fit with its closing zero, so a length equal to the size of sun_path is already
// refused: of Linux's 108 bytes, 107 can be used.
bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

void set_timeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The kernel supplies the peer's user id, so it doesn't depend on what the peer sends. If it can't
// be read, the peer counts as a stranger.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Succeeds only when the peer ends its side; a timeout set by set_timeout shows up as a recv
// error, and what has arrived so far is thrown away.
std::optional<std::string> read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > max_message)
            return std::nullopt;
    }
}

// The runtime folder must be this user's alone, or another user could stand in for the running
// copy.
bool private_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    struct stat st {};
    // lstat looks at a symlink itself, so a link to a private folder fails S_ISDIR. The mask 0077
    // covers group and others: mode 0750 leaves 0050 and is refused.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 0077) == 0;
}

} // namespace

std::filesystem::path socket_path(const std::filesystem::path& runtime_dir,
                                  const std::string& identifier) {
    // A folder per identifier, because bind sets the mode of the socket's parent to 0700 and that
    // mustn't fall on runtime_dir itself.
    return runtime_dir / identifier / "instance.sock";
}

bool hand_over(const std::filesystem::path& socket, const Message& message) {
    sockaddr_un addr{};
    if (!fill_address(socket, addr))
        return false;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    if (!peer_is_us(fd.get()))
        return false;
    set_timeout(fd.get(), 5);
    nlohmann::json j{{"args", message.args}, {"cwd", message.cwd}};
    // Arguments on Linux are plain bytes; with the replace handler invalid UTF-8 becomes U+FFFD,
    // where dump's default would throw.
    if (!send_all(fd.get(), j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
        return false;
    ::shutdown(fd.get(), SHUT_WR);
    // Only the writing side is shut: that end of input is what makes accept_next parse the
    // message, while the answer can still be read here.
    auto answer = read_to_end(fd.get());
    return answer && *answer == "ok";
}

Result<std::unique_ptr<Listener>> Listener::bind(const std::filesystem::path& socket) {
    if (!private_folder(socket.parent_path()))
        return fail("the runtime folder isn't private: " + socket.parent_path().string());
    sockaddr_un addr{};
    if (!fill_address(socket, addr))
        return fail("the socket path is too long: " + socket.string());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return fail(std::string("couldn't make a socket: ") + std::strerror(errno));
    // Binding creates the socket file and doesn't replace one, so EADDRINUSE alone can't tell a
    // live copy from a leftover; the probe's connect can.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE)
            return fail(std::string("couldn't bind ") + socket.string() + ": " +
                        std::strerror(errno));
        // Held by a live copy, or left behind by one that ended without cleaning up.
        Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.get() >= 0 &&
            ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fail(std::string(another_copy));
        ::unlink(socket.c_str());
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return fail(std::string("couldn't bind ") + socket.string() + ": " +
                        std::strerror(errno));
    }
    ::chmod(socket.c_str(), 0600);
    if (::listen(fd.get(), 8) != 0)
        return fail(std::string("couldn't listen: ") + std::strerror(errno));
    return std::make_unique<Listener>(Key{}, fd.release(), socket);
}

Listener::~Listener() {
    close();
}

void Listener::close() {
    // The exchange lets close run twice, from on_exit and again from the destructor. Shutting down
    // before closing wakes a poll that waits on this socket in another thread.
    int fd = std::exchange(fd_, -1);
    if (fd < 0)
        return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    ::unlink(path_.c_str());
}

std::optional<Message> Listener::finish(Pending& client) {
    if (!json_depth_within(client.text))
        return std::nullopt;
    auto j = nlohmann::json::parse(client.text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("args") || !j["args"].is_array() ||
        !j.contains("cwd") || !j["cwd"].is_string())
        return std::nullopt;
    Message m;
    // Entries that aren't strings are left out and the rest keep their order: ["a", 3, "b"] gives
    // a and b.
    for (const auto& a : j["args"])
        if (a.is_string())
            m.args.push_back(a.get<std::string>());
    m.cwd = j["cwd"].get<std::string>();
    set_timeout(client.fd.get(), 1);
    // Sent only after the message has been parsed, because the other copy exits as soon as it
    // reads this. A refused message gets no answer, just the end of the connection.
    send_all(client.fd.get(), "ok");
    return m;
}

std::optional<Message> Listener::accept_next() {
    using clock = std::chrono::steady_clock;
    for (;;) {
        const int listen_fd = fd_;
        if (listen_fd < 0)
            return std::nullopt;
        // Clients past their time are dropped; the rest are watched with the listening socket.
        const auto now = clock::now();
        std::erase_if(pending_, [&](const Pending& c) { return c.deadline <= now; });
        // Entry 0 is the listening socket and entry i belongs to pending_[i - 1], so pending_ must
        // keep its order and size until the loop over the entries is done.
        std::vector<pollfd> watched{{listen_fd, POLLIN, 0}};
        auto wait = std::chrono::milliseconds(-1);
        for (const auto& c : pending_) {
            watched.push_back({c.fd.get(), POLLIN, 0});
            // The cast cuts off fractions: 0.4 ms left becomes 0, and without the added
            // millisecond poll would return at once, again and again, until the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now);
            if (wait.count() < 0 || left < wait)
                wait = left + std::chrono::milliseconds(1);
        }
        const int ready =
            ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        // Readable clients first: the listening socket's new clients join afterwards.
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (watched[i].revents == 0)
                continue;
            Pending& client = pending_[i - 1];
            char buf[4096];
            const ssize_t n = ::recv(client.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n > 0 && client.text.size() + static_cast<std::size_t>(n) <= max_message) {
                client.text.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            // Reached at the end of input, on an error or past max_message; only the first is
            // parsed.
            std::optional<Message> m;
            if (n == 0)
                m = finish(client);
            client.deadline = clock::time_point::min(); // done with it either way
            if (m) {
                std::erase_if(pending_, [](const Pending& c) {
                    return c.deadline == clock::time_point::min();
                });
                return m;
            }
        }
        std::erase_if(pending_,
                      [](const Pending& c) { return c.deadline == clock::time_point::min(); });
        // close() in another thread shows up here as POLLHUP.
        if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return std::nullopt;
        if (!(watched[0].revents & POLLIN))
            continue;
        Fd client(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client.get() < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        if (!peer_is_us(client.get()))
            continue;
        if (pending_.size() >= max_pending)
            pending_.erase(pending_.begin()); // the oldest gives way
        // The deadline is fixed here and isn't moved by arriving data, so a slow sender has two
        // seconds for its whole message.
        pending_.push_back({std::move(client), {}, clock::now() + client_deadline});
    }
}

Plugin plugin(OnSecondInstance callback) {
    Plugin p{.name = "single-instance"};
    p.setup = [callback = std::move(callback)](App& app) -> Result<void> {
        const auto socket = socket_path(app.paths().runtime, app.info().identifier);
        std::error_code ec;
        // With ec, a working folder that no longer exists gives an empty cwd instead of an
        // exception.
        Message message{own_arguments(), std::filesystem::current_path(ec).string()};
        // Two copies starting at once: the one that loses the socket hands over to the other.
        Result<std::unique_ptr<Listener>> listener = fail(std::string(another_copy));
        // At most 20 rounds with 50 ms pauses, about a second of waiting, for a copy that holds
        // the socket but hasn't answered yet.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (hand_over(socket, message))
                std::exit(0);
            listener = Listener::bind(socket);
            if (listener || listener.error().text() != another_copy)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!listener) {
            // Without the socket the program still runs; it just can't take over later starts.
            log::warn("single-instance launch is off: " + listener.error().text());
            return {};
        }
        // Held by the app's state and by the thread's function, so the Listener lives until both
        // have let go.
        std::shared_ptr<Listener> shared(std::move(*listener));
        app.state().manage(shared);
        app.runtime().spawn_blocking([&app, shared, callback] {
            while (auto m = shared->accept_next())
                callback(app, std::move(m->args), std::move(m->cwd));
        });
        return {};
    };
    p.on_exit = [](App& app) {
        if (auto l = app.state<Listener>())
            l->close();
    };
    return p;
}

} // namespace fw::single_instance
