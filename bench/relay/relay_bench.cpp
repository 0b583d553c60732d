// The relay room's delivery against a bare Boost.Beast WebSocket broadcaster doing the same
// passing, both on 127.0.0.1 in the same run: one host and 8 guests.
//   A: the 95th percentile delay of a state message from the host to every guest;
//   B: the throughput of 60 KiB camera frames from the guests to the host.
// Prints a table and one JSON line.
//   relay_bench <velmora-cloud> [--quick]
#include <deque>
#include <map>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using json = nlohmann::json;

extern char** environ;

namespace {

constexpr int guests = 8;
// With the 17 bytes that frame() puts in front for an id like "guest0", a message is 61457 bytes.
// It must stay within the 65536 that serve() allows per message.
constexpr std::size_t frame_payload = 60 * 1024;

// The host and the guests run in this one process, so a stamp and its reading come from the same
// steady clock and can be subtracted.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch())
        .count();
}

// ----- the anchor: a bare broadcaster with the same passing and no checks: each socket on its
// own strand of a 4-thread loop, a reader and a writer with a queue

class Bare {
  public:
    // Port 0 lets the system pick a free one, which port() reports. accept() is queued before the
    // threads start, because run() returns at once when it has no work.
    Bare() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept(), asio::detached);
        for (int i = 0; i < 4; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    // stop() makes run() return in all four threads without waiting for open connections;
    // otherwise the endless accept loop would keep the joins waiting.
    ~Bare() {
        io_.stop();
        for (auto& t : threads_)
            t.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  private:
    // One connection. The socket and the timer share a strand, so the reader and the writer never
    // touch them at the same time. The queue needs its own lock, as other connections' strands add
    // to it. Messages are shared, not copied, when one goes to eight guests.
    struct Conn {
        explicit Conn(tcp::socket s) : ws(std::move(s)), wake(ws.get_executor()) {}
        websocket::stream<tcp::socket> ws;
        asio::steady_timer wake;
        std::mutex lock;
        std::deque<std::pair<std::shared_ptr<const std::string>, bool>> queue;
        // Called from other strands. The message is queued first and the wake-up posted second, on
        // this connection's strand. The writer can't be between its queue check and its wait when
        // the cancel runs, so no wake-up is lost. During a write the cancel does nothing, and the
        // writer finds the message on its next pass.
        void send(std::shared_ptr<const std::string> data, bool binary) {
            {
                std::lock_guard guard(lock);
                queue.emplace_back(std::move(data), binary);
            }
            asio::post(ws.get_executor(), [this] { wake.cancel(); });
        }
    };

    asio::awaitable<void> accept() {
        for (;;) {
            // Each socket gets a strand of its own, which serve() and writer() then share:
            // connections spread over the four threads, while the work of one stays in sequence.
            tcp::socket socket(asio::make_strand(io_));
            co_await acceptor_.async_accept(socket, asio::use_awaitable);
            socket.set_option(tcp::no_delay(true));
            // Copied out before the socket is moved, since the order in which the call's arguments
            // are evaluated isn't fixed.
            auto executor = socket.get_executor();
            asio::co_spawn(executor, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> writer(std::shared_ptr<Conn> c) {
        for (;;) {
            std::pair<std::shared_ptr<const std::string>, bool> next;
            {
                // The lock ends before any co_await, because a suspended coroutine may resume on
                // another thread, and a mutex must be unlocked by the thread that locked it.
                std::lock_guard guard(c->lock);
                if (!c->queue.empty()) {
                    next = std::move(c->queue.front());
                    c->queue.pop_front();
                }
            }
            if (!next.first) {
                boost::system::error_code ignored;
                // An expiry that never comes turns the timer into a signal: only send()'s cancel
                // ends the wait. That cancel arrives as an error, which redirect_error catches, as
                // it would otherwise be thrown and end the writer.
                c->wake.expires_at(asio::steady_timer::time_point::max());
                co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                continue;
            }
            c->ws.binary(next.second);
            co_await c->ws.async_write(asio::buffer(*next.first), asio::use_awaitable);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::flat_buffer buffer;
        http::request<http::empty_body> upgrade;
        co_await http::async_read(socket, buffer, upgrade, asio::use_awaitable);
        auto c = std::make_shared<Conn>(std::move(socket));
        c->ws.read_message_max(64 * 1024);
        co_await c->ws.async_accept(upgrade, asio::use_awaitable);
        // The request was read by hand above so that its target is at hand here. A target with
        // "key=" makes the connection the host, and anything else a guest.
        const bool host = std::string(upgrade.target()).find("key=") != std::string::npos;
        {
            std::lock_guard lock(mutex_);
            if (host)
                host_ = c;
            else
                guests_.push_back(c);
        }
        // Started after the handshake, so no frame goes out ahead of it. Messages queued in the
        // meantime aren't lost, because the writer looks at the queue before it first sleeps.
        asio::co_spawn(c->ws.get_executor(), writer(c), asio::detached);
        beast::flat_buffer in;
        for (;;) {
            co_await c->ws.async_read(in, asio::use_awaitable);
            const bool binary = !c->ws.got_text();
            auto data = std::make_shared<const std::string>(beast::buffers_to_string(in.cdata()));
            in.consume(in.size());
            // The targets are copied under mutex_ and sent to after it is released. The host's
            // text goes to the guests and a guest's messages go to the host. Binary from the host,
            // or anything from a guest before a host has joined, has no target and is dropped.
            std::vector<std::shared_ptr<Conn>> to;
            {
                std::lock_guard lock(mutex_);
                if (host && !binary)
                    to = guests_;
                else if (!host && host_)
                    to.push_back(host_);
            }
            for (auto& target : to)
                target->send(data, binary);
        }
    }

    // Declared first, so it exists before the acceptor built on it and outlives the connections
    // held below.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Conn>> guests_;
    std::shared_ptr<Conn> host_;
};

// ----- clients

struct Client {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    Client(std::uint16_t port, const std::string& target) {
        tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
        ws.next_layer().connect(at);
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.handshake("127.0.0.1:" + std::to_string(port), target);
    }
};

// Lays out three bytes, the last being the id's length, then the id, eight zero bytes and the
// payload. The length has one byte, so an id can have at most 255 characters. measure() reads the
// id back from offset 3.
std::string frame(const std::string& id) {
    std::string out;
    out.push_back(70);
    out.push_back(1);
    out.push_back(static_cast<char>(id.size()));
    out += id;
    out.append(8, '\0');
    out.append(frame_payload, 'x');
    return out;
}

struct Result {
    double p95_ms = 0;
    double median_ms = 0;
    double mib_per_s = 0;
};

// One run against a room at `port`/`path` (the host's target carries the key).
Result measure(std::uint16_t port, const std::string& host_target, const std::string& guest_path,
               int states, int frames_each) {
    Client host(port, host_target);
    std::vector<std::unique_ptr<Client>> gs;
    for (int i = 0; i < guests; ++i)
        gs.push_back(std::make_unique<Client>(port, guest_path + "?peer=guest" + std::to_string(i)));
    // A client's handshake can finish before the server has put the connection on its list. A
    // guest missing from the list would miss a state, and its reader, which counts to exactly
    // `states`, would wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // every socket seated

    // A: states from the host, each stamped with its send time; every guest notes the delay.
    std::mutex delays_lock;
    std::vector<double> delays;
    std::vector<std::thread> readers;
    for (auto& g : gs) {
        readers.emplace_back([&, c = g.get()] {
            beast::flat_buffer buffer;
            for (int got = 0; got < states; ++got) {
                boost::system::error_code error;
                c->ws.read(buffer, error);
                if (error)
                    return;
                const auto text = beast::buffers_to_string(buffer.cdata());
                buffer.consume(buffer.size());
                // Both stamps are in nanoseconds, so a difference of 2500000 is noted as 2.5 ms.
                const auto sent = json::parse(text)["s"]["sent"].get<std::int64_t>();
                std::lock_guard lock(delays_lock);
                delays.push_back(static_cast<double>(now_ns() - sent) / 1e6);
            }
        });
    }
    json state = {{"v", 1}, {"t", "state"}, {"s", {{"seq", 0}, {"position", 0}, {"peers", json::array()}}}};
    state["s"]["padding"] = std::string(600, 'p'); // about the size of a real state
    for (int i = 0; i < states; ++i) {
        state["s"]["seq"] = i;
        state["s"]["sent"] = now_ns();
        host.ws.text(true);
        host.ws.write(asio::buffer(state.dump()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The readers must be done before part B, where other threads use the same guest sockets, and
    // before delays is sorted without its lock.
    for (auto& r : readers)
        r.join();

    // B: every guest sends frames as fast as the host takes them, with at most `window` frames
    // on their way (as a camera that stops when it falls behind), so no queue passes the room's
    // 8 MiB; the host counts the bytes.
    constexpr int window = 8;
    const std::size_t expected = static_cast<std::size_t>(frames_each) * guests;
    // Holds the senders back until the clock has started. Each builds its frame before waiting, so
    // that work stays out of the measured time.
    std::atomic<bool> go{false};
    std::vector<std::atomic<int>> received(guests);
    std::vector<std::thread> senders;
    for (int i = 0; i < guests; ++i) {
        senders.emplace_back([&, i] {
            const auto f = frame("guest" + std::to_string(i));
            while (!go)
                std::this_thread::yield();
            gs[i]->ws.binary(true);
            for (int k = 0; k < frames_each; ++k) {
                // With k = 8 and nothing yet received, 8 - 0 >= 8 holds the guest until the host
                // has counted one frame. Eight guests with eight frames each make about 3.75 MiB
                // at most on the way.
                while (k - received[i].load() >= window)
                    std::this_thread::yield();
                gs[i]->ws.write(asio::buffer(f));
            }
        });
    }
    const auto start = clock_type::now();
    go = true;
    std::size_t bytes = 0;
    beast::flat_buffer buffer;
    for (std::size_t got = 0; got < expected; ++got) {
        host.ws.read(buffer);
        bytes += buffer.size();
        // The sender is named by the frame's id: "guest" and its number.
        const auto* data = static_cast<const char*>(buffer.cdata().data());
        const int id_length = static_cast<unsigned char>(data[2]);
        // For "guest3" the length is 6, so one digit is read from offset 8 and received[3] goes
        // up, which frees that guest's window. The ids must therefore keep the form "guest" plus
        // an index below `guests`.
        received[std::stoi(std::string(data + 3 + 5, static_cast<std::size_t>(id_length - 5)))]++;
        buffer.consume(buffer.size());
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    for (auto& s : senders)
        s.join();

    std::sort(delays.begin(), delays.end());
    Result result;
    if (!delays.empty()) {
        // Quick runs collect up to 100 * 8 = 800 delays, which makes this index 760 and the
        // median's 400. With no delays both values stay 0.
        result.p95_ms = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
        result.median_ms = delays[delays.size() / 2];
    }
    result.mib_per_s = static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
    return result;
}

// ----- the service

std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// One blocking POST on a new connection. Socket errors are thrown, which the start-up loop in
// main() relies on to retry. The status isn't looked at, and an empty token leaves out the
// authorization header.
http::response<http::string_body> call(std::uint16_t port, const std::string& target,
                                       const std::string& body, const std::string& token) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.set("X-Velmora-Version", "0.1.16");
    if (!token.empty())
        request.set(http::field::authorization, "Bearer " + token);
    request.body() = body;
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: relay_bench <velmora-cloud> [--quick]\n";
        return 2;
    }
    const bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
    const int states = quick ? 100 : 2000;
    const int frames_each = quick ? 50 : 800;
    const int rounds = quick ? 1 : 3;

    const auto data = std::filesystem::temp_directory_path() /
                      ("velmora-relay-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    const std::uint16_t port = free_port();
    const std::string port_text = std::to_string(port);
    std::vector<std::string> args = {argv[1], "--host", "127.0.0.1", "--port", port_text,
                                     "--data", data.string(), "--threads", "4"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[1], nullptr, nullptr, argp.data(), environ) != 0) {
        std::cerr << "couldn't start " << argv[1] << "\n";
        return 1;
    }
    // Set by the catch block instead of returning there, so the service is stopped and its folder
    // removed after a failure too.
    int code = 0;
    try {
        // Wait for the service, then sign up and open a room.
        std::string token;
        // Until the service listens, connecting throws and the sign-up is tried again after 100
        // ms. After about 10 seconds of that the last error is passed on.
        for (int tries = 0;; ++tries) {
            try {
                auto up = call(port, "/api/auth/sign-up/email",
                               R"({"name":"Bench","email":"bench@example.com","password":"password1"})", "");
                token = std::string(up["set-auth-token"]);
                break;
            } catch (const std::exception&) {
                if (tries > 100)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        Bare bare;
        std::vector<Result> cloud_runs, bare_runs;
        // Both servers are measured in turn within each round, so a slow change in the machine's
        // load touches both.
        for (int r = 0; r < rounds; ++r) {
            auto room = json::parse(call(port, "/v1/relay", "", token).body());
            const std::string url = room["url"];
            const auto path_at = url.find("/v1/relay/");
            // For a url ending in "/v1/relay/ab?key=k", the host gets that path and query with its
            // own parameters added, and guest_path is "/v1/relay/ab". measure() adds "?peer=..."
            // to it, so the guests never carry the key.
            const std::string host_target = url.substr(path_at) + "&peer=hostpeer&bytes=1";
            const std::string guest_path = url.substr(path_at, url.find('?') - path_at);
            cloud_runs.push_back(measure(port, host_target, guest_path, states, frames_each));
            bare_runs.push_back(measure(bare.port(), "/room?key=1&peer=host", "/room", states, frames_each));
        }
        // Takes the middle of one field over the rounds: the second of three, or the only one in a
        // quick run. Each field is sorted by itself, so the medians can come from different
        // rounds.
        auto median = [](std::vector<Result> runs, double Result::*field) {
            std::vector<double> v;
            for (auto& r : runs)
                v.push_back(r.*field);
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double cloud_p95 = median(cloud_runs, &Result::p95_ms);
        const double bare_p95 = median(bare_runs, &Result::p95_ms);
        const double cloud_tp = median(cloud_runs, &Result::mib_per_s);
        const double bare_tp = median(bare_runs, &Result::mib_per_s);
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) < 0)
            load[0] = -1;
        std::printf("relay bench (%s, 1 host, %d guests, load average %.2f)\n", quick ? "quick" : "full",
                    guests, load[0]);
        std::printf("  state to every guest, p95 delay: velmora-cloud %.3f ms, bare %.3f ms: %.2fx (goal <= 1.5x)\n",
                    cloud_p95, bare_p95, cloud_p95 / bare_p95);
        std::printf("  60 KiB frames to the host: velmora-cloud %.1f MiB/s, bare %.1f MiB/s: %.2fx (goal >= 0.8x)\n",
                    cloud_tp, bare_tp, cloud_tp / bare_tp);
        std::cout << json{{"quick", quick},
                          {"load", load[0]},
                          {"cloudP95Ms", cloud_p95},
                          {"bareP95Ms", bare_p95},
                          {"cloudMiBps", cloud_tp},
                          {"bareMiBps", bare_tp}}
                         .dump()
                  << "\n";
    } catch (const std::exception& e) {
        std::cerr << "relay bench failed: " << e.what() << "\n";
        code = 1;
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Comes after the wait, so the service has exited and no longer writes into the folder.
    std::filesystem::remove_all(data);
    return code;
}
