// Private to the HTTP layer: the network library and the pieces that the server
// and the WebSocket sessions share. Never include this outside src/http.
#pragma once

#include <utility>  // before Asio's awaitable header (g++ 12 with Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <map>
#include <memory>
#include <mutex>

#include "http/message.h"
#include "http/websocket.h"

namespace tovrel::http {
class WorkPool;
}

namespace tovrel::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace bws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Stream = beast::tcp_stream;  // a WebSocket's socket, on its connection's event loop
using BeastRequest = bhttp::request<bhttp::string_body>;

// Open WebSocket sessions of one server, so that shutdown can close them.
class WebSocketRegistry {
 public:
  void add(uint64_t id, std::weak_ptr<WebSocket> ws);
  void remove(uint64_t id);
  void closeAll();

 private:
  std::mutex mu_;
  std::map<uint64_t, std::weak_ptr<WebSocket>> open_;
};

// Completes the upgrade on stream and runs the session until either side closes.
// pool runs the handlers of sessions whose options say they block.
void startWebSocket(Stream stream, BeastRequest req, std::shared_ptr<ConnContext> conn,
                    WebSocketHandlers handlers, WebSocketOptions options,
                    std::shared_ptr<WebSocketRegistry> registry, std::shared_ptr<WorkPool> pool);

}  // namespace tovrel::http::detail
