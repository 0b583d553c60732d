#include "http/server.hpp"

#include "broadcasts/chat.hpp"

#include "relay/hub.hpp"
#include "relay/rooms.hpp"
#include "routes/sync.hpp"
#include "service.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <array>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unistd.h>
#include <vector>

namespace cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto idle_time = std::chrono::seconds(75);
// How much of a file is read and sent at a time.
constexpr std::size_t file_slice = 256 * 1024;
// The most a connection keeps unparsed: a head (within Beast's 8 KiB), a chunk's size line or a
// chunked body's trailer must fit. Larger trailers are refused like large heads instead of
// reaching field limits that throw.
constexpr std::size_t read_buffer_limit = 60 * 1024;

// Sends the headers, then the file's range in slices read as they go. Answers false when the
// connection can't go on (the file vanished or the peer went away).
template <class Stream>
asio::awaitable<bool> send_with_file(Stream& stream, beast::tcp_stream& socket,
                                     Service::Answer& answer) {
    const FileRange& range = *answer.file;
    int fd = ::open(range.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Response gone{http::status::not_found, 11};
        gone.set(http::field::content_type, "application/json");
        gone.body() = R"({"error":"not_found","message":"There's nothing at that address."})";
        gone.prepare_payload();
        gone.keep_alive(false);
        boost::system::error_code ignored;
        co_await http::async_write(stream, gone,
                                   asio::redirect_error(asio::use_awaitable, ignored));
        co_return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    boost::system::error_code error;
    http::response_serializer<http::string_body> head(answer.response);
    co_await http::async_write_header(stream, head,
                                      asio::redirect_error(asio::use_awaitable, error));
    if (error)
        co_return false;
    std::vector<char> slice(file_slice);
    std::uint64_t offset = range.offset;
    std::uint64_t left = range.length;
    while (left > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, slice.size()));
        ssize_t got = ::pread(fd, slice.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            co_return false; // the file shrank under us: the peer sees a short answer
        socket.expires_after(std::chrono::seconds(60));
        co_await asio::async_write(stream,
                                   asio::buffer(slice.data(), static_cast<std::size_t>(got)),
                                   asio::redirect_error(asio::use_awaitable, error));
        if (error)
            co_return false;
        offset += static_cast<std::uint64_t>(got);
        left -= static_cast<std::uint64_t>(got);
    }
    co_return true;
}

// Answers a request whose body or header fields are refused unread, and ends the connection.
template <class Stream>
asio::awaitable<void> refuse(Stream& stream, beast::tcp_stream& socket, http::status status,
                             const char* body) {
    Response refusal{status, 11};
    refusal.set(http::field::content_type, "application/json");
    refusal.body() = body;
    refusal.prepare_payload();
    refusal.keep_alive(false);
    socket.expires_after(std::chrono::seconds(30));
    boost::system::error_code error;
    co_await http::async_write(stream, refusal, asio::redirect_error(asio::use_awaitable, error));
    if (error)
        co_return;
    // Closing while the refused body still arrives would reset the connection and lose the
    // answer before the client reads it: say we are done, then let the rest go by while it keeps
    // coming (a slow client's body takes a while), up to a bound on the whole. The bound is on
    // the whole only: a client that pauses (a busy machine) still reads the answer.
    socket.socket().shutdown(tcp::socket::shutdown_send, error);
    socket.expires_after(std::chrono::seconds(30));
    std::array<char, 16 * 1024> drain;
    while (!error)
        co_await socket.async_read_some(asio::buffer(drain),
                                        asio::redirect_error(asio::use_awaitable, error));
}

template <class Stream>
asio::awaitable<void> refuse_too_big(Stream& stream, beast::tcp_stream& socket) {
    co_await refuse(stream, socket, http::status::payload_too_large,
                    R"({"error":"too_large","message":"That's too big to send."})");
}

// A head, chunk line or trailer past what the buffer holds.
bool fields_too_large(const boost::system::error_code& error) {
    return error == http::error::header_limit || error == http::error::buffer_overflow;
}

template <class Stream>
asio::awaitable<void> refuse_fields(Stream& stream, beast::tcp_stream& socket) {
    co_await refuse(stream, socket, http::status::request_header_fields_too_large,
                    R"({"error":"fields_too_large","message":"The request's header fields are too large."})");
}

// A client that asked to be told before it sends its body (curl does for large ones) waits
// for this; without it, it waits a while and then sends anyway.
template <class Stream>
asio::awaitable<bool> continue_if_asked(Stream& stream, const http::request_header<>& head) {
    auto expect = head.find(http::field::expect);
    if (expect == head.end() || !beast::iequals(expect->value(), "100-continue"))
        co_return true;
    http::response<http::empty_body> go_on{http::status::continue_, head.version()};
    boost::system::error_code error;
    co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}

// Feeds a streamed request's body to its sink in slices as it arrives.
template <class Stream>
asio::awaitable<bool> stream_body(Stream& stream, beast::tcp_stream& socket,
                                  beast::flat_buffer& buffer,
                                  http::request_parser<http::empty_body>& head_parser,
                                  Service& service, Service::Streamed& streamed) {
    http::request_parser<http::buffer_body> parser(std::move(head_parser));
    std::vector<char> slice(file_slice);
    while (!parser.is_done()) {
        parser.get().body().data = slice.data();
        parser.get().body().size = slice.size();
        socket.expires_after(idle_time);
        boost::system::error_code error;
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, error));
        if (error == http::error::need_buffer)
            error = {};
        if (fields_too_large(error))
            co_await refuse_fields(stream, socket);
        if (error)
            co_return false; // the sink is dropped with `streamed`, which undoes its work
        service.stream_write(streamed, slice.data(), slice.size() - parser.get().body().size);
    }
    co_return true;
}

// Writes and sign-in calls may wait on Argon2id, a mail server or a sign-in provider for a long
// while; plain reads only touch the store. The slow kind runs on the worker pool, so the event
// loop that took the request keeps serving its other connections meanwhile.
bool may_wait_long(const Request& request) {
    const auto method = request.method();
    return (method != http::verb::get && method != http::verb::head) ||
           request.target().starts_with("/api/auth/");
}

asio::awaitable<Service::Answer> answer_request(Service& service, asio::thread_pool& workers,
                                                const Request& request, const std::string& remote) {
    if (!may_wait_long(request))
        co_return service.answer(request, remote);
    co_return co_await asio::co_spawn(
        workers,
        [&]() -> asio::awaitable<Service::Answer> { co_return service.answer(request, remote); },
        asio::use_awaitable);
}


// One socket of a relay room. Others hand it messages from any loop; its writer, on the socket's
// own loop, sends them in order.
class RelaySocket : public relay::Peer, public std::enable_shared_from_this<RelaySocket> {
  public:
    RelaySocket(asio::any_io_executor executor, const relay::Admission& admission)
        : relay::Peer(admission.peer, admission.host, admission.bytes), executor_(executor),
          wake_(executor) {}

    void deliver(relay::Payload data, bool binary) override {
        {
            std::lock_guard guard(lock_);
            if (ended_)
                return;
            queued_ += data->size();
            waiting_.push_back({std::move(data), binary});
            // A reader that can't keep up loses its own socket, never the room's memory.
            if (queued_ > relay::queue_limit)
                ended_ = true;
        }
        asio::post(executor_, [self = shared_from_this()] { self->wake_.cancel(); });
    }

    void close() override {
        {
            std::lock_guard guard(lock_);
            ended_ = true;
        }
        asio::post(executor_, [self = shared_from_this()] { self->wake_.cancel(); });
    }

    struct Outgoing {
        relay::Payload data;
        bool binary = false;
    };
    // The next message to send; nothing once the socket is to end.
    std::optional<Outgoing> next(bool& ended) {
        std::lock_guard guard(lock_);
        ended = ended_;
        if (ended_ || waiting_.empty())
            return std::nullopt;
        Outgoing out = std::move(waiting_.front());
        waiting_.pop_front();
        return out;
    }
    void sent(std::size_t bytes) {
        std::lock_guard guard(lock_);
        queued_ -= bytes;
    }
    void end() {
        std::lock_guard guard(lock_);
        ended_ = true;
    }
    asio::steady_timer& wake() { return wake_; }

  private:
    asio::any_io_executor executor_;
    asio::steady_timer wake_; // waited on by the writer; cancelled to wake it
    std::mutex lock_;
    std::deque<Outgoing> waiting_;
    std::size_t queued_ = 0;
    bool ended_ = false;
};

template <class Stream>
asio::awaitable<void> relay_writer(websocket::stream<Stream&>& ws, RelaySocket& peer,
                                   beast::tcp_stream& socket, bool& writing) {
    for (;;) {
        bool ended = false;
        auto out = peer.next(ended);
        if (ended)
            break;
        if (!out) {
            boost::system::error_code ignored;
            peer.wake().expires_at(asio::steady_timer::time_point::max());
            co_await peer.wake().async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
        }
        boost::system::error_code error;
        ws.binary(out->binary);
        co_await ws.async_write(asio::buffer(*out->data),
                                asio::redirect_error(asio::use_awaitable, error));
        peer.sent(out->data->size());
        if (error)
            break;
    }
    // Ends the reader too: the socket is done either way.
    boost::system::error_code ignored;
    socket.socket().close(ignored);
    writing = false;
    peer.wake().cancel();
}

// A socket from its upgrade to its end, for the relay and for sync: the reader runs here, the
// writer beside it. "sync-ping" is answered here; `joined(peer)` runs as the upgrade is answered,
// `heard(peer, text, binary)` for each other message, `left(peer)` once it is done (or once the
// upgrade failed).
template <class Stream, class Joined, class Heard, class Left>
asio::awaitable<void> socket_session(Stream& stream, beast::tcp_stream& socket,
                                     const http::request<http::empty_body>& upgrade,
                                     const relay::Admission& admission, std::size_t message_max,
                                     Joined joined, Heard heard, Left left) {
    socket.expires_never(); // the socket's own timeouts take over
    websocket::stream<Stream&> ws(stream);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    // Pages ping every 25-30 s; a peer silent for two minutes (pinged at one) is gone.
    timeouts.idle_timeout = std::chrono::seconds(120);
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
    ws.read_message_max(message_max);
    ws.auto_fragment(false);
    boost::system::error_code error;
    // Seated before the handshake's answer goes out: a client may send, and its room's other
    // sockets may send to it, as soon as it reads that answer. What reaches it meanwhile waits in
    // its queue for the writer.
    auto executor = co_await asio::this_coro::executor;
    auto peer = std::make_shared<RelaySocket>(executor, admission);
    joined(peer);
    co_await ws.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        left(*peer);
        co_return;
    }
    bool writing = true;
    asio::co_spawn(executor, relay_writer(ws, *peer, socket, writing), asio::detached);
    static const auto pong = std::make_shared<const std::string>("sync-pong");
    beast::flat_buffer buffer;
    for (;;) {
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
        if (error)
            break; // over the size limit, closed, or gone: this socket alone ends
        const auto data = buffer.cdata();
        std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (ws.got_text() && text == "sync-ping")
            peer->deliver(pong, false);
        else
            heard(*peer, text, !ws.got_text());
        buffer.consume(buffer.size());
    }
    left(*peer);
    // The writer works on `ws`, which lives here: wait until it has let go.
    peer->end();
    peer->wake().cancel();
    boost::system::error_code ignored;
    socket.socket().close(ignored);
    asio::steady_timer pause(executor);
    while (writing) {
        pause.expires_after(std::chrono::milliseconds(5));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

// A relay socket: it joins its room and passes what it hears to the room's other sockets.
template <class Stream>
asio::awaitable<void> relay_session(Service& service, relay::Hub& hub, Stream& stream,
                                    beast::tcp_stream& socket,
                                    const http::request<http::empty_body>& upgrade,
                                    const relay::Admission& admission) {
    co_await socket_session(
        stream, socket, upgrade, admission, relay::message_limit,
        [&](const std::shared_ptr<RelaySocket>& peer) {
            hub.join(admission.room, peer);
            relay::room_in_use(service, admission.room);
        },
        [&](RelaySocket& peer, std::string_view text, bool binary) {
            hub.pass(admission.room, peer, text, binary);
        },
        [&](RelaySocket& peer) {
            if (hub.leave(admission.room, peer))
                relay::room_left(service, admission.room);
        });
}

// A sync socket: it hears "changed" for its user's spaces; anything else it is sent only counts
// as life.
template <class Stream>
asio::awaitable<void> sync_session(Service& service, Stream& stream, beast::tcp_stream& socket,
                                   const http::request<http::empty_body>& upgrade,
                                   const std::string& user_id) {
    relay::Admission admission;
    admission.peer = "sync";
    co_await socket_session(
        stream, socket, upgrade, admission, 4096,
        [&](const std::shared_ptr<RelaySocket>& peer) { service.notices().join(user_id, peer); },
        [](RelaySocket&, std::string_view, bool) {},
        [&](RelaySocket& peer) { service.notices().leave(user_id, peer); });
}

// A watch page's chat socket from its upgrade to its end.
template <class Stream>
asio::awaitable<void> chat_session(chat::Rooms& rooms, Stream& stream, beast::tcp_stream& socket,
                                   const http::request<http::empty_body>& upgrade,
                                   const chat::Admission& who) {
    socket.expires_never();
    websocket::stream<Stream&> ws(stream);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = std::chrono::seconds(120);
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
    ws.read_message_max(8 * 1024);
    boost::system::error_code error;
    co_await ws.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, error));
    if (error)
        co_return;
    auto executor = co_await asio::this_coro::executor;
    relay::Admission seat;
    seat.peer = who.id;
    seat.host = who.host;
    auto peer = std::make_shared<RelaySocket>(executor, seat);
    bool writing = true;
    asio::co_spawn(executor, relay_writer(ws, *peer, socket, writing), asio::detached);
    rooms.join(who, peer);
    beast::flat_buffer buffer;
    for (;;) {
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
        if (error)
            break;
        const auto data = buffer.cdata();
        if (ws.got_text())
            rooms.heard(who, *peer,
                        std::string_view(static_cast<const char*>(data.data()), data.size()));
        buffer.consume(buffer.size());
    }
    rooms.leave(who, *peer);
    peer->end();
    peer->wake().cancel();
    boost::system::error_code ignored;
    socket.socket().close(ignored);
    asio::steady_timer pause(executor);
    while (writing) {
        pause.expires_after(std::chrono::milliseconds(5));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

template <class Stream>
asio::awaitable<void> serve(Service& service, asio::thread_pool& workers, relay::Hub& hub,
                            chat::Rooms& chat_rooms,
                            Stream& stream, beast::tcp_stream& socket, std::string remote) {
    beast::flat_buffer buffer(read_buffer_limit);
    // Reads take what room the buffer has (512 bytes at the least): with its whole room made at
    // the start, a body arrives in reads of tens of kilobytes instead of half a kilobyte each.
    buffer.reserve(read_buffer_limit);
    for (;;) {
        // The headers first: a stream route takes its body as it arrives, everything else
        // reads it whole within its route's body limit.
        http::request_parser<http::empty_body> head_parser;
        head_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        socket.expires_after(idle_time);
        boost::system::error_code read_error;
        co_await http::async_read_header(stream, buffer, head_parser,
                                         asio::redirect_error(asio::use_awaitable, read_error));
        if (fields_too_large(read_error))
            co_await refuse_fields(stream, socket);
        if (read_error)
            co_return;
        const auto target = head_parser.get().target();
        const std::string_view path(target.data(), target.size());
        if (websocket::is_upgrade(head_parser.get()) && relay::is_relay_path(path)) {
            const auto admission = relay::admit(service, path);
            if (admission.status != 200) {
                nlohmann::json refusal;
                refusal["error"] = admission.error;
                refusal["message"] = admission.message;
                const std::string body = refusal.dump();
                co_await refuse(stream, socket, static_cast<http::status>(admission.status),
                                body.c_str());
                co_return;
            }
            co_await relay_session(service, hub, stream, socket, head_parser.get(), admission);
            co_return;
        }
        if (websocket::is_upgrade(head_parser.get()) && chat::is_chat_path(path)) {
            // Admission reads the store: on a worker.
            auto who = co_await asio::co_spawn(
                workers,
                [&]() -> asio::awaitable<chat::Admission> {
                    co_return chat::admit(service, head_parser.get());
                },
                asio::use_awaitable);
            if (who.status != 200) {
                nlohmann::json refusal;
                refusal["error"] = who.error;
                refusal["message"] = who.message;
                const std::string body = refusal.dump();
                co_await refuse(stream, socket, static_cast<http::status>(who.status),
                                body.c_str());
                co_return;
            }
            co_await chat_session(chat_rooms, stream, socket, head_parser.get(), who);
            co_return;
        }
        if (websocket::is_upgrade(head_parser.get()) && sync_live::is_live_path(path)) {
            // The ticket is redeemed on a worker: it is a write to the store.
            auto user = co_await asio::co_spawn(
                workers,
                [&]() -> asio::awaitable<std::optional<std::string>> {
                    co_return sync_live::redeem(service, path);
                },
                asio::use_awaitable);
            if (!user) {
                co_await refuse(stream, socket, http::status::not_found,
                                R"({"error":"not_found","message":"That sync ticket was used or has expired."})");
                co_return;
            }
            co_await sync_session(service, stream, socket, head_parser.get(), *user);
            co_return;
        }
        Service::Answer answer;
        auto streamed = service.begin_stream(Request(head_parser.get().base()), remote);
        if (streamed) {
            if (streamed->sink) {
                if (!co_await continue_if_asked(stream, head_parser.get()) ||
                    !co_await stream_body(stream, socket, buffer, head_parser, service, *streamed))
                    co_return;
            }
            answer = service.end_stream(*streamed);
        } else {
            // Looked up only when a body follows: reads carry none.
            const std::uint64_t body_limit =
                head_parser.is_done() ? 0 : service.body_limit(head_parser.get());
            auto length = head_parser.content_length();
            if (length && *length > body_limit) {
                co_await refuse_too_big(stream, socket);
                co_return;
            }
            http::request_parser<http::string_body> parser(std::move(head_parser));
            parser.body_limit(body_limit);
            if (!parser.is_done()) {
                if (!co_await continue_if_asked(stream, parser.get()))
                    co_return;
                co_await http::async_read(stream, buffer, parser,
                                          asio::redirect_error(asio::use_awaitable, read_error));
            }
            if (read_error == http::error::body_limit) {
                co_await refuse_too_big(stream, socket);
                co_return;
            }
            if (fields_too_large(read_error)) {
                co_await refuse_fields(stream, socket);
                co_return;
            }
            if (read_error)
                co_return;
            Request request = parser.release();
            answer = co_await answer_request(service, workers, request, remote);
        }
        bool keep = answer.response.keep_alive();
        socket.expires_after(std::chrono::seconds(60));
        boost::system::error_code write_error;
        if (answer.file) {
            if (!co_await send_with_file(stream, socket, answer))
                co_return;
        } else {
            co_await http::async_write(stream, answer.response,
                                       asio::redirect_error(asio::use_awaitable, write_error));
        }
        if (write_error || !keep)
            co_return;
    }
}

} // namespace

// One event loop per thread, each with its own listening socket on the shared port
// (SO_REUSEPORT): the kernel spreads connections over them, and no loop waits on another's lock.
struct Server::Impl {
    using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

    Service& service;
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::unique_ptr<asio::ssl::context> tls;
    std::unique_ptr<asio::signal_set> signals;
    // Declared after the loops so it is joined first: a request it still works on finishes and
    // hands its answer to a loop that still exists.
    asio::thread_pool workers{std::max(4u, std::thread::hardware_concurrency())};
    relay::Hub hub;
    chat::Rooms chat_rooms{service};

    // Open connections per client address, across the loops.
    std::mutex open_mutex;
    std::unordered_map<std::string, std::int64_t> open;

    explicit Impl(Service& s) : service(s) {}

    asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
        asio::steady_timer pause(acceptor.get_executor());
        for (;;) {
            boost::system::error_code error;
            tcp::socket socket =
                co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                if (error == asio::error::operation_aborted || !acceptor.is_open())
                    co_return;
                // Out of file descriptors (or another passing failure): the waiting connection
                // stays queued, so trying again at once would spin. Let others close first.
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
                continue;
            }
            socket.set_option(tcp::no_delay(true), error);
            asio::co_spawn(acceptor.get_executor(), connection(std::move(socket)), asio::detached);
        }
    }

    // Counts a client address's open connections while it is held.
    class Slot {
      public:
        Slot(Impl& impl, std::string remote) : impl_(impl), remote_(std::move(remote)) {
            std::lock_guard lock(impl_.open_mutex);
            granted_ = ++impl_.open[remote_] <= impl_.service.config().limits.connections_per_address;
        }
        ~Slot() {
            std::lock_guard lock(impl_.open_mutex);
            if (--impl_.open[remote_] == 0)
                impl_.open.erase(remote_);
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        bool granted() const { return granted_; }

      private:
        Impl& impl_;
        std::string remote_;
        bool granted_ = false;
    };

    // One connection's failure, whatever it is, ends that connection and nothing else.
    asio::awaitable<void> connection(tcp::socket socket) {
        try {
            co_await serve_connection(std::move(socket));
        } catch (const std::exception& e) {
            std::cerr << "velmora-cloud: a connection failed: " << e.what() << "\n";
        }
    }

    asio::awaitable<void> serve_connection(tcp::socket socket) {
        boost::system::error_code ignored;
        std::string remote = socket.remote_endpoint(ignored).address().to_string();
        Slot slot(*this, remote);
        beast::tcp_stream plain(std::move(socket));
        if (!slot.granted()) {
            if (!tls) {
                plain.expires_after(std::chrono::seconds(5));
                co_await refuse(plain, plain, http::status::service_unavailable,
                                R"({"error":"too_many_connections","message":"Too many connections from here. Close some, then try again."})");
            }
            plain.socket().shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }
        if (!tls) {
            co_await serve(service, workers, hub, chat_rooms, plain, plain, remote);
            plain.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream&> secure(plain, *tls);
        plain.expires_after(std::chrono::seconds(30));
        boost::system::error_code error;
        co_await secure.async_handshake(asio::ssl::stream_base::server,
                                        asio::redirect_error(asio::use_awaitable, error));
        if (error)
            co_return;
        co_await serve(service, workers, hub, chat_rooms, secure, plain, remote);
        plain.expires_after(std::chrono::seconds(5));
        co_await secure.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
    }
};

Server::Server(Service& service, const std::string& host, std::uint16_t port, int threads)
    : impl_(std::make_unique<Impl>(service)) {
    const Config& config = service.config();
    if (config.tls()) {
        impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        impl_->tls->set_options(asio::ssl::context::default_workarounds |
                                asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                                asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        impl_->tls->use_certificate_chain_file(config.tls_cert);
        impl_->tls->use_private_key_file(config.tls_key, asio::ssl::context::pem);
    }
    int count =
        threads > 0 ? threads : static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    tcp::endpoint endpoint(asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host), port);
    for (int i = 0; i < count; ++i) {
        auto& loop = impl_->loops.emplace_back(std::make_unique<asio::io_context>(1));
        auto& acceptor = impl_->acceptors.emplace_back(std::make_unique<tcp::acceptor>(*loop));
        acceptor->open(endpoint.protocol());
        acceptor->set_option(asio::socket_base::reuse_address(true));
        acceptor->set_option(Impl::reuse_port(true));
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
        // The others join the port the first one got.
        endpoint.port(acceptor->local_endpoint().port());
    }
    impl_->signals = std::make_unique<asio::signal_set>(*impl_->loops.front(), SIGINT, SIGTERM);
}

Server::~Server() = default;

std::uint16_t Server::port() const {
    return impl_->acceptors.front()->local_endpoint().port();
}

void Server::run() {
    impl_->signals->async_wait([this](auto, int) { stop(); });
    for (std::size_t i = 0; i < impl_->loops.size(); ++i)
        asio::co_spawn(*impl_->loops[i], impl_->accept_loop(*impl_->acceptors[i]), asio::detached);
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < impl_->loops.size(); ++i)
        pool.emplace_back([this, i] { impl_->loops[i]->run(); });
    impl_->loops.front()->run();
    for (auto& thread : pool)
        thread.join();
}

void Server::stop() {
    for (std::size_t i = 0; i < impl_->loops.size(); ++i)
        asio::post(*impl_->loops[i], [this, i] {
            boost::system::error_code ignored;
            impl_->acceptors[i]->close(ignored);
            impl_->loops[i]->stop();
        });
}

} // namespace cloud
