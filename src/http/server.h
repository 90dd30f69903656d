// The HTTP/1.1 server: a main listener plus any extra listeners (LAN addresses)
// sharing one handler, read/write/idle time-outs, body limits per request checked
// from the header before the body is read, a cap on body bytes held at once and
// on connections per client address, WebSocket take-over, and a graceful
// shutdown that lets open requests finish. Sockets are served by about one
// thread per core; handlers run on a work pool, so a handler that blocks
// (database, password hashing) holds up only its own connection. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/message.h"

namespace tovrel::http {

using ServeFunc = std::function<void(Request&, Response&)>;

struct ServerOptions {
  // "host:port"; an empty host (":8080") listens on every address. Port 0 picks a free one.
  std::string addr = ":8080";
  ServeFunc handler;
  // Annotates each accepted connection before its first request is read.
  std::function<void(ConnContext&)> connContext;
  std::chrono::milliseconds readTimeout{10000};   // a whole request, once it has begun
  std::chrono::milliseconds writeTimeout{30000};  // a whole response
  std::chrono::milliseconds idleTimeout{60000};   // between requests on a kept-alive connection
  size_t maxBodyBytes = 32u << 20;                // larger bodies are answered with 413
  size_t maxHeaderBytes = 64u << 10;
  // The limit for one request's body, asked once its header is in (method and
  // decoded path) and only when a body follows; the answer must stay valid while
  // the server runs. Unset: maxBodyBytes for every request.
  std::function<const BodyLimit&(std::string_view method, std::string_view path)> bodyLimit;
  // Request body bytes held at once, all connections together. A body over
  // 64 KiB that would pass it is answered 503 "server busy, try again" at once.
  size_t maxBodyBytesInFlight = 64u << 20;
  // Connections open at once from one client address; 0: a share of the open
  // file limit (which the server raises to the hard limit at start). Past it,
  // or past the server's own cap near the file limit, a new connection replaces
  // the oldest idle one (of that address, or of any); with none idle it is
  // closed at once.
  size_t maxConnsPerClient = 0;
  // Handlers run on a pool that lets two per core run at once and starts more
  // while some have run for long (a slow report, mail); at most this many.
  int threads = 64;
  // Threads that serve the sockets; 0: one per core.
  int ioThreads = 0;
  // True for a request whose handling is known never to block (no database,
  // no password hashing, no file or network I/O): it then runs on the socket
  // thread and skips the trip to the pool. Called on the socket thread; unset,
  // every request goes to the pool.
  std::function<bool(const Request&)> runsInline;
};

// A listening socket opened outside the server (for example on a LAN address)
// and handed to Server::Serve.
class Listener {
 public:
  // Binds and listens on addr ("192.168.1.5:8080", ":0"). Throws Error.
  static Listener listen(const std::string& addr);
  Listener() = default;
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& o) noexcept : fd_(o.release()) {}
  Listener& operator=(Listener&& o) noexcept;
  ~Listener();
  int fd() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  uint16_t port() const;

 private:
  int fd_ = -1;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // shuts down at once if still serving
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on the address of the options and serves in the background. Throws
  // Error when the address cannot be bound.
  void Start();
  // Serves connections from an extra listener with the same handler; returns an
  // id for CloseListener.
  int Serve(Listener listener);
  // Stops accepting on one extra listener (its open connections stay).
  void CloseListener(int id);
  // Stops accepting on every listener, closes idle connections and waits up to
  // timeout for open requests to finish; then closes what is left, WebSockets
  // included. Returns false when the time-out cut requests off.
  bool Shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The main listener's port (useful with port 0).
  uint16_t port() const;
  const ServerOptions& options() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovrel::http
