/*
 * A small blocking HTTP/1.1 client on Beast. A ClientConnection dials once and can carry several
 * requests in turn; fetch opens one for a single exchange. Reads and writes are started as async
 * operations and the private io_context is run until they finish, which puts them under the
 * timeout. Failures to connect, send or read are thrown as Error.
 */
#include "support/http_client.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/error.h"

namespace tovrel::http {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
}  // namespace

struct ClientConnection::Impl {
  // Declared before stream, which is built on it and must be destroyed first.
  asio::io_context ioc;
  beast::tcp_stream stream{ioc};
  // Lives as long as the connection, because a read may take in bytes past the end of one
  // response.
  beast::flat_buffer buf;
  std::chrono::milliseconds timeout;
  std::string host;
};

ClientConnection::ClientConnection(const std::string& host, uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
  // Beast reads as much as the buffer has room for, at least 512 bytes: without
  // room a long body would come in 512-byte reads, each a system call and a timer
  // set, which a browser does not pay.
  impl_->buf.reserve(64 * 1024);
  impl_->host = host + ":" + std::to_string(port);
  beast::error_code ec;
  tcp::resolver resolver(impl_->ioc);
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (!ec) {
    impl_->stream.expires_after(timeout);
    impl_->stream.connect(results, ec);
  }
  // A failed lookup skips the connect and arrives here with its own error.
  if (ec) throw Error("dial tcp " + impl_->host + ": " + ec.message());
}

ClientConnection::~ClientConnection() = default;

ClientResponse ClientConnection::request(std::string_view method, std::string_view target, const Headers& headers,
                                         std::string body) {
  auto& s = impl_->stream;
  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(beast::string_view(method.data(), method.size())),
                   beast::string_view(target.data(), target.size()), 11};
  req.set(bhttp::field::host, impl_->host);
  // insert adds a field without replacing one of the same name, so repeated headers are all sent.
  for (const auto& [k, v] : headers.all()) req.insert(beast::string_view(k), v);
  // A POST with an empty body still states a length of 0, while a GET without a body states none.
  bool hasBody = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  req.body() = std::move(body);
  if (hasBody) req.prepare_payload();
  beast::error_code ec;
  // Blocking calls honour the stream's expiry only through the async operations.
  auto run = [&](auto&& op) {
    s.expires_after(impl_->timeout);
    op();
    // A context that has run out of work stays stopped; without restart the next run would return
    // at once, with the operation not done.
    impl_->ioc.restart();
    impl_->ioc.run();
  };
  run([&] { bhttp::async_write(s, req, [&](beast::error_code e, size_t) { ec = e; }); });
  if (ec) throw Error("http request: " + ec.message());
  bhttp::response_parser<bhttp::string_body> parser;
  // Allows 1 GiB, as Beast's default limit would refuse large downloads.
  parser.body_limit(1u << 30);
  // A HEAD reply may state a length but carries no body, so the parser must not wait for one.
  if (method == "HEAD") parser.skip(true);
  run([&] { bhttp::async_read(s, impl_->buf, parser, [&](beast::error_code e, size_t) { ec = e; }); });
  if (ec) throw Error("http response: " + ec.message());
  auto& res = parser.get();
  ClientResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.add(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  return out;
}

// Waits for one byte, up to the timeout. End of stream or a reset gives true; data or a timeout
// gives false. A byte that arrives is dropped, and a timeout closes the stream, so send no further
// request after a false.
bool ClientConnection::closedByPeer() {
  auto& s = impl_->stream;
  beast::error_code ec;
  char byte;
  s.expires_after(impl_->timeout);
  s.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code e, size_t) { ec = e; });
  impl_->ioc.restart();
  impl_->ioc.run();
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

ClientResponse fetch(const std::string& host, uint16_t port, std::string_view method, std::string_view target,
                     const Headers& headers, std::string body, std::chrono::milliseconds timeout) {
  ClientConnection c(host, port, timeout);
  return c.request(method, target, headers, std::move(body));
}

}  // namespace tovrel::http
