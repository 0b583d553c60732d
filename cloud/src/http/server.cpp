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

struct Server::Impl {
    Service& service;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<asio::ssl::context> tls;
    asio::signal_set signals{io, SIGINT, SIGTERM};
    int threads;

    Impl(Service& s, int n) : service(s), threads(n) {}

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code error;
            tcp::socket socket =
                co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                if (error == asio::error::operation_aborted)
                    co_return;
                continue;
            }
            socket.set_option(tcp::no_delay(true));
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
    : impl_(std::make_unique<Impl>(
          service, threads > 0
                       ? threads
                       : static_cast<int>(std::max(2u, std::thread::hardware_concurrency())))) {
    const Config& config = service.config();
    if (config.tls()) {
        impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        impl_->tls->set_options(asio::ssl::context::default_workarounds |
                                asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                                asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        impl_->tls->use_certificate_chain_file(config.tls_cert);
        impl_->tls->use_private_key_file(config.tls_key, asio::ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host), port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
}

Server::~Server() = default;

std::uint16_t Server::port() const {
    return impl_->acceptor.local_endpoint().port();
}

void Server::run() {
    impl_->signals.async_wait([this](auto, int) { stop(); });
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    std::vector<std::thread> pool;
    for (int i = 1; i < impl_->threads; ++i)
        pool.emplace_back([this] { impl_->io.run(); });
    impl_->io.run();
    for (auto& thread : pool)
        thread.join();
}

void Server::stop() {
    asio::post(impl_->io, [this] {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
        impl_->io.stop();
    });
}

} // namespace cloud
