// WebSocket sessions that a route takes over from an HTTP connection (the live
// notification and print-agent sockets). Text frames only; pings keep the peer
// alive and a peer that stays silent past the idle time-out is dropped. send()
// and close() are thread-safe; the handlers run one at a time per session.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/message.h"

namespace tovrel::http {

struct WebSocketOptions {
  size_t readLimit = 64 * 1024;  // a larger message closes the session
  // A peer that sends nothing (not even a pong) for this long is dropped; pings
  // go out at half of it.
  std::chrono::milliseconds idleTimeout{60000};
  std::chrono::milliseconds handshakeTimeout{10000};
  size_t maxQueuedMessages = 256;  // a peer that reads slower is dropped
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queues a text message; dropped silently once the session has closed.
  virtual void send(std::string text) = 0;
  // Starts a normal close handshake.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual const ConnContext& conn() const = 0;
};

struct WebSocketHandlers {
  std::function<void(const std::shared_ptr<WebSocket>&)> onOpen;
  std::function<void(const std::shared_ptr<WebSocket>&, std::string text)> onText;
  // Called once when the session ends, whichever side ended it.
  std::function<void(const std::shared_ptr<WebSocket>&)> onClose;
};

struct WebSocketUpgrade {
  WebSocketHandlers handlers;
  WebSocketOptions options;
};

}  // namespace tovrel::http
