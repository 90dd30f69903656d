// WebSocket sessions that a route takes over from an HTTP connection (the live
// notification and print-agent sockets). Text frames only; pings keep the peer
// alive and a peer that stays silent past its read deadline is dropped. send(),
// wake() and close() are thread-safe; the handlers run one at a time per session.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/message.h"

namespace tovrel::http {

struct WebSocketOptions {
  size_t readLimit = 64 * 1024;  // a larger message closes the session
  // A peer that sends nothing (not even a pong) for this long is dropped. With no
  // pingInterval, pings go out at half of it and a message or pong received
  // resets the count; with one, it is a deadline that every message or pong
  // received moves this far ahead.
  std::chrono::milliseconds idleTimeout{60000};
  // Zero: pings as above. Otherwise a ping every pingInterval, which must be
  // written within pingTimeout or the session ends.
  std::chrono::milliseconds pingInterval{0};
  std::chrono::milliseconds pingTimeout{5000};
  // A text frame not written within this time ends the session; zero: no limit
  // but the idle time-out.
  std::chrono::milliseconds writeTimeout{0};
  // A peer whose first message does not arrive within this time is dropped
  // without a close frame; zero: no such limit.
  std::chrono::milliseconds firstMessageTimeout{0};
  std::chrono::milliseconds handshakeTimeout{10000};
  size_t maxQueuedMessages = 256;  // a peer that reads slower is dropped
  // The handlers may block (database work): they then run on the server's work
  // pool instead of the socket's thread, still one at a time and in order.
  bool blockingHandlers = false;
};

// How a session ended.
struct WebSocketEnd {
  // Closed normally by the peer (1000 or 1001), or by this side on purpose
  // (close(), a first message that never came, the server shutting down).
  bool quiet = true;
  std::string error;  // otherwise what ended it
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queues a text message; dropped silently once the session has closed.
  virtual void send(std::string text) = 0;
  // Tells the session that its pull handler has messages waiting.
  virtual void wake() = 0;
  // Starts a normal close handshake.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual const ConnContext& conn() const = 0;
};

struct WebSocketHandlers {
  std::function<void(const std::shared_ptr<WebSocket>&)> onOpen;
  std::function<void(const std::shared_ptr<WebSocket>&, std::string text)> onText;
  // Called once when the session ends, whichever side ended it.
  std::function<void(const std::shared_ptr<WebSocket>&, const WebSocketEnd&)> onClose;
  // A source of outgoing messages that the session draws from whenever it has
  // nothing else to write (and after wake()): the next message, or nullopt. Runs
  // on the socket's thread and must not block. Messages stay with their source
  // until the session is ready to write them, so the source bounds its own queue.
  std::function<std::optional<std::string>()> pull;
};

struct WebSocketUpgrade {
  WebSocketHandlers handlers;
  WebSocketOptions options;
};

}  // namespace tovrel::http
