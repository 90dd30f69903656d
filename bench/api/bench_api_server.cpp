// The API server's HTTP layer and full request pipeline without a database:
// GET /health and an authenticated GET that passes the token and permission guards.
// Prints "port <n>" and "token <t>" and serves until stdin closes.
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/routes.h"
#include "http/server.h"
#include "middleware/auth.h"
#include "security/token_manager.h"

using namespace tovrel;

int main() {
  auto router = std::make_shared<http::Router>();
  app::PipelineSettings ps;
  ps.instanceHeader = "X-Tovrel-Instance";
  ps.instanceId = "bench";
  ps.rateLimit = INT_MAX;
  auto limiter = app::installPipeline(*router, ps);
  app::registerFixedRoutes(*router);
  auto tokens = std::make_shared<security::TokenManager>("bench-secret", std::chrono::hours(1));
  router->group("/api/v1", {middleware::AuthRequired(tokens), middleware::PermissionRequired("settings:manage")})
      // An ordinary handler, as a domain's would be, runs on the handler pool;
      // BENCH_INLINE=1 marks it non-blocking to show what the trip to the pool costs.
      .GET("/bench/me", [] {
        http::HandlerFunc h = [](http::Context& c) {
          c.res.json(200, {{"status", "ok"}, {"service", "Tovrel-HotelERP"}});
        };
        const char* inl = std::getenv("BENCH_INLINE");
        return inl && std::string(inl) == "1" ? http::NonBlocking(std::move(h)) : h;
      }());
  http::ServerOptions o;
  o.addr = "127.0.0.1:0";
  if (const char* t = std::getenv("BENCH_IO_THREADS")) o.ioThreads = std::atoi(t);
  o.handler = [router](http::Request& req, http::Response& res) { router->serve(req, res); };
  o.runsInline = [router](const http::Request& req) { return router->runsInline(req); };
  http::Server server(o);
  server.Start();
  std::fprintf(stderr, "port %u\ntoken %s\n", server.port(),
               tokens->Generate(1, "bench@hotel", false, {"settings:manage", "rooms:view"}).c_str());
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.Shutdown(std::chrono::seconds(1));
}
