// The API server: assembly from settings and Options, the route table, and the
// serving loop with its graceful shutdown. Run is called once per process from a
// thread of its own (the desktop launcher) or from main (tovrel-server).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "http/router.h"
#include "http/server.h"
#include "middleware/pipeline.h"
#include "setup/types.h"

namespace tovrel::app {

class Server;

// Why the database cannot be used now, or nullopt; quick, callable from any thread.
using DatabaseProblemFn = std::function<std::optional<std::string>()>;

// Hooks that let first-run setup list main computers and switch this computer to
// client mode.
using ClientModeHooks = setup::ClientMode;

struct Options {
  std::string Addr;   // empty: ":" + PORT, or ":8080"
  int RateLimit = 0;  // requests per client per 10 s; 0: RATE_LIMIT, else 50
  std::function<void(Server&)> OnServe;
  std::function<void(http::RouteGroup&)> AdminRoutes;  // called with the "settings:manage" group
  std::function<void(http::ConnContext&)> ConnContext;
  std::shared_ptr<const middleware::DeviceGate> DeviceGate;  // none: no gate
  std::function<void(const std::string& deviceId)> OnDeviceRevoked;
  std::string InstanceHeader, InstanceID;
  bool DirectPrinting = false, SkipDotEnv = false;
  std::string UploadsDir;  // empty: "uploads"
  bool LocalStorage = false, SkipSuperAdmin = false;
  std::function<bool(const http::Request&)> Local;  // empty = not set
  std::shared_ptr<const ClientModeHooks> ClientMode;
  std::string BackupKey;
  // What the launcher knows of its embedded database (a restart under way, or
  // given up); "/health" reports it before its own checks.
  DatabaseProblemFn DatabaseProblem;

  // Serving limits; tests shorten them.
  struct Limits {
    std::chrono::milliseconds readTimeout{10000};
    std::chrono::milliseconds writeTimeout{30000};
    std::chrono::milliseconds idleTimeout{60000};
    std::chrono::milliseconds shutdownTimeout{10000};
    std::chrono::milliseconds backgroundDrain{5000};  // background jobs after the server stopped
    std::chrono::milliseconds queryTimeout{10000};    // one statement
    std::chrono::milliseconds acquireTimeout{5000};   // waiting for a free database connection
    std::chrono::milliseconds healthInterval{2000};   // between checks of the database
    size_t maxBodyBytes = 32u << 20;
    std::chrono::milliseconds rateWindow{10000};
  } Limits;
};

// The HTTP server that Run serves; OnServe receives it so that the LAN service
// can add listeners.
class Server {
 public:
  explicit Server(http::ServerOptions options) : http_(std::move(options)) {}
  void Start() { http_.Start(); }
  int Serve(http::Listener listener) { return http_.Serve(std::move(listener)); }
  void CloseListener(int id) { http_.CloseListener(id); }
  bool Shutdown(std::chrono::milliseconds timeout) { return http_.Shutdown(timeout); }
  uint16_t port() const { return http_.port(); }
  const std::string& address() const { return http_.options().addr; }

 private:
  http::Server http_;
};

// Builds the server and serves until stop is requested, then shuts down
// gracefully and returns. Assembly and listener failures throw tovrel::Error.
void Run(std::stop_token stop, const Options& opts);

}  // namespace tovrel::app
