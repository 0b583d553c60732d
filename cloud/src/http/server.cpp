#include "http/server.hpp"

#include "service.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t body_limit = 16 * 1024 * 1024;
constexpr auto idle_time = std::chrono::seconds(75);
// How much of a file is read and sent at a time.
constexpr std::size_t file_slice = 256 * 1024;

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

template <class Stream>
asio::awaitable<void> refuse_too_big(Stream& stream, beast::tcp_stream& socket) {
    Response too_big{http::status::payload_too_large, 11};
    too_big.set(http::field::content_type, "application/json");
    too_big.body() = R"({"error":"too_large","message":"That's too big to send."})";
    too_big.prepare_payload();
    too_big.keep_alive(false);
    socket.expires_after(std::chrono::seconds(30));
    boost::system::error_code ignored;
    co_await http::async_write(stream, too_big, asio::redirect_error(asio::use_awaitable, ignored));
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

template <class Stream>
asio::awaitable<void> serve(Service& service, asio::thread_pool& workers, Stream& stream,
                            beast::tcp_stream& socket, std::string remote) {
    beast::flat_buffer buffer;
    for (;;) {
        // The headers first: a stream route takes its body as it arrives, everything else
        // reads it whole within `body_limit`.
        http::request_parser<http::empty_body> head_parser;
        head_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        socket.expires_after(idle_time);
        boost::system::error_code read_error;
        co_await http::async_read_header(stream, buffer, head_parser,
                                         asio::redirect_error(asio::use_awaitable, read_error));
        if (read_error)
            co_return;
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

    explicit Impl(Service& s) : service(s) {}

    asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
        for (;;) {
            boost::system::error_code error;
            tcp::socket socket =
                co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                if (error == asio::error::operation_aborted || !acceptor.is_open())
                    co_return;
                continue;
            }
            socket.set_option(tcp::no_delay(true), error);
            asio::co_spawn(acceptor.get_executor(), connection(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> connection(tcp::socket socket) {
        boost::system::error_code ignored;
        std::string remote = socket.remote_endpoint(ignored).address().to_string();
        beast::tcp_stream plain(std::move(socket));
        if (!tls) {
            co_await serve(service, workers, plain, plain, remote);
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
        co_await serve(service, workers, secure, plain, remote);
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
