// A bare Boost.Beast server that answers every request with the bytes that the API
// server sends for GET /health: the yardstick for the HTTP layer and pipeline.
// Prints "port <n>" and serves until stdin closes.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdio>
#include <iostream>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The BENCH_HTTP_ONLY handler in bench_api_server.cpp holds the same literal. The two must stay
// byte for byte equal, or the two servers are timed on different payloads.
const std::string kBody =
    R"({"data":{"service":"Tovrel-HotelERP","status":"ok"},"errors":null,"message":"","success":true})";

// Serves one connection until it fails or the client declines keep-alive. The buffer outlives each
// request because a read may take in bytes of the next pipelined one, which would otherwise be
// lost. Errors land in ec, so a closed connection ends the loop without an exception.
asio::awaitable<void> session(tcp::socket sock) {
  beast::tcp_stream stream(std::move(sock));
  beast::flat_buffer buf;
  beast::error_code ec;
  for (;;) {
    http::request<http::string_body> req;
    co_await http::async_read(stream, buf, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.body() = kBody;
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !req.keep_alive()) break;
  }
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acc, asio::io_context& ioc) {
  for (;;) {
    // Two threads run the io_context, so each connection gets a strand of its own.
    tcp::socket s(asio::make_strand(ioc));
    co_await acc.async_accept(s, asio::use_awaitable);
    s.set_option(tcp::no_delay(true));
    asio::co_spawn(s.get_executor(), session(std::move(s)), asio::detached);
  }
}

int main() {
  asio::io_context ioc;
  tcp::acceptor acc(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  std::fprintf(stderr, "port %u\n", acc.local_endpoint().port());
  asio::co_spawn(ioc, acceptLoop(acc, ioc), asio::detached);
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i) ts.emplace_back([&] { ioc.run(); });
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  // The accept loop never ends by itself; without this stop, run() would not return and the joins
  // below would hang.
  ioc.stop();
  for (auto& t : ts) t.join();
}
