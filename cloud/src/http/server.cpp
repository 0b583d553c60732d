#include "http/server.hpp"

#include "service.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <iostream>
#include <thread>
#include <vector>

namespace cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t body_limit = 16 * 1024 * 1024;
constexpr auto idle_time = std::chrono::seconds(75);

template <class Stream>
asio::awaitable<void> serve(Service& service, Stream& stream, beast::tcp_stream& socket,
                            std::string remote) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(body_limit);
        socket.expires_after(idle_time);
        boost::system::error_code read_error;
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, read_error));
        if (read_error == http::error::body_limit) {
            Response too_big{http::status::payload_too_large, 11};
            too_big.set(http::field::content_type, "application/json");
            too_big.body() = R"({"error":"too_large","message":"That's too big to send."})";
            too_big.prepare_payload();
            too_big.keep_alive(false);
            socket.expires_after(std::chrono::seconds(30));
            boost::system::error_code ignored;
            co_await http::async_write(stream, too_big,
                                       asio::redirect_error(asio::use_awaitable, ignored));
            co_return;
        }
        if (read_error)
            co_return;
        Request request = parser.release();
        Response response = service.handle(request, remote);
        bool keep = response.keep_alive();
        socket.expires_after(std::chrono::seconds(60));
        boost::system::error_code write_error;
        co_await http::async_write(stream, response,
                                   asio::redirect_error(asio::use_awaitable, write_error));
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
            co_await serve(service, plain, plain, remote);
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
        co_await serve(service, secure, plain, remote);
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
