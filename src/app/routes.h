// The request pipeline, the fixed routes and the route table: which group serves
// which paths and which guard protects it. The table is written once, in
// registration order, in routes.cpp; each domain adds its RegisterRoutes call to
// the group named for it there.
#pragma once

#include <memory>
#include <string>

#include "app/server.h"
#include "http/router.h"
#include "middleware/pipeline.h"

namespace tovrel::security {
class TokenManager;
class TokenRevocations;
}
namespace tovrel::rooms {
class Handler;
}
namespace tovrel::reservations {
class GuestHandler;
class Service;
}
namespace tovrel::settings {
class Handler;
}
namespace tovrel::billing {
class Service;
}
namespace tovrel::publicupload {
class Handler;
}
namespace tovrel::auth {
class Handler;
}
namespace tovrel::setup {
class Handler;
}

namespace tovrel::app {

struct PipelineSettings {
  std::string instanceHeader, instanceId;  // no stamp when the header is empty
  int rateLimit = 50;
  std::chrono::nanoseconds rateWindow = std::chrono::seconds(10);
  std::string corsOrigins = "*";
  std::shared_ptr<const middleware::DeviceGate> gate;
  middleware::DeviceAuthenticateFn authenticateDevice;
};

// Installs the steps every routed request passes; returns the rate limiter, whose
// cleanup task runs until it is destroyed.
std::shared_ptr<middleware::RateLimiter> installPipeline(http::Router& router, const PipelineSettings& s);

// OPTIONS on any path (204), the not-found answer and GET "/health".
void registerFixedRoutes(http::Router& router);

// What the route table needs from the assembly.
struct RouteDeps {
  std::shared_ptr<const security::TokenManager> tokens;
  std::shared_ptr<const security::TokenRevocations> revocations;  // tokens signed out early
  std::string aiServiceSecret;
  // Domain handlers and services; a missing one registers no routes.
  std::shared_ptr<rooms::Handler> rooms;
  std::shared_ptr<reservations::GuestHandler> guests;
  std::shared_ptr<settings::Handler> settings;
  std::shared_ptr<publicupload::Handler> publicUpload;
  std::shared_ptr<billing::Service> billing;
  std::shared_ptr<reservations::Service> reservations;
  std::shared_ptr<const auth::Handler> identity;
  std::shared_ptr<const setup::Handler> setup;  // built only when Options.Local is set
};
void registerRouteTable(http::Router& router, const RouteDeps& deps, const Options& opts);

}  // namespace tovrel::app
