// The request pipeline, the fixed routes, and the registration of every module's
// routes on the groups of the route table (app/route_table.h), each group behind
// its guard. Registration happens once at start; the router is read-only after.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/route_table.h"
#include "app/server.h"
#include "http/module_routes.h"
#include "http/router.h"
#include "middleware/pipeline.h"

namespace tovrel::security {
class TokenManager;
class TokenRevocations;
}

namespace tovrel::app {

struct PipelineSettings {
  std::string instanceHeader, instanceId;  // no stamp when the header is empty
  int rateLimit = 50;
  std::string trustedProxies;  // TrustedProxies::parse list; empty: none
  std::chrono::nanoseconds rateWindow = std::chrono::seconds(10);
  std::string corsOrigins = "*";
  std::shared_ptr<const middleware::DeviceGate> gate;
  middleware::DeviceAuthenticateFn authenticateDevice;
  middleware::DeviceKnownFn deviceKnown;  // devices seen moments ago are gated inline
  DatabaseProblemFn databaseProblem;  // empty: never refused for the database
};

// Installs the steps every routed request passes; returns the rate limiter, whose
// cleanup task runs until it is destroyed.
std::shared_ptr<middleware::RateLimiter> installPipeline(http::Router& router, const PipelineSettings& s);

// OPTIONS on any path (204), the not-found answer and GET "/health", which
// answers 503 with the reason while databaseProblem() names one.
void registerFixedRoutes(http::Router& router, DatabaseProblemFn databaseProblem = {});

// What the guards of the route table need.
struct GuardSettings {
  std::shared_ptr<const security::TokenManager> tokens{};
  std::shared_ptr<const security::TokenRevocations> revocations{};  // tokens signed out early
  std::function<bool(const http::Request&)> local{};  // Options.Local; empty: not set
  std::string aiServiceSecret{};                       // empty: no internal AI routes
};

// Registers the modules' routes group by group in the table's order; within a
// group, modules in the order given. A module naming a group the table lacks
// is an assembly error.
void registerRoutes(http::Router& router, const std::vector<http::ModuleRoutes>& modules, const GuardSettings& s);

// The routes each group of the table serves (every group, whatever its When).
struct GroupRoutes {
  const RouteGroupSpec* group;
  std::vector<http::Router::RouteInfo> routes;
};
std::vector<GroupRoutes> listRoutes(const std::vector<http::ModuleRoutes>& modules);

}  // namespace tovrel::app
