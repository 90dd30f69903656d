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
#include "security/revocations.h"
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
  // The token guard checks signed-out users as the server does: a thousand staff
  // signed out lately, the caller among them an hour before its token was made.
  // BENCH_NO_REVOCATIONS=1 leaves the check out, for a before/after in one run.
  std::shared_ptr<security::TokenRevocations> revocations;
  if (const char* n = std::getenv("BENCH_NO_REVOCATIONS"); !n || std::string(n) != "1") {
    revocations = std::make_shared<security::TokenRevocations>();
    auto now = std::chrono::system_clock::now();
    for (uint64_t user = 1; user <= 1000; ++user) revocations->revoke(user, now - std::chrono::hours(1));
  }
  auto api = router->group("/api/v1", {middleware::AuthRequired(tokens, revocations),
                                       middleware::PermissionRequired("settings:manage")});
  // The handler itself never blocks and says so, as every step of the pipeline
  // does: the request runs on its socket thread from end to end.
  api.GET("/bench/me", http::NonBlocking([](http::Context& c) {
            c.res.json(200, {{"status", "ok"}, {"service", "Tovrel-HotelERP"}});
          }));
  // The same handler left unmarked, as a domain's handler that reads the
  // database is: it runs on the handler pool, and the trip there and back shows.
  api.GET("/bench/me-pool", [](http::Context& c) {
    c.res.json(200, {{"status", "ok"}, {"service", "Tovrel-HotelERP"}});
  });
  http::ServerOptions o;
  o.addr = "127.0.0.1:0";
  if (const char* t = std::getenv("BENCH_IO_THREADS")) o.ioThreads = std::atoi(t);
  o.handler = [router](http::Request& req, http::Response& res) { router->serve(req, res); };
  o.runsInline = [router](const http::Request& req) { return router->runsInline(req); };
  if (const char* m = std::getenv("BENCH_HTTP_ONLY"); m && std::string(m) == "1") {
    // The HTTP layer alone: every request answered with the /health bytes, no pipeline.
    o.handler = [](http::Request&, http::Response& res) {
      res.headers.set("Content-Type", "application/json; charset=utf-8");
      res.body = R"({"data":{"service":"Tovrel-HotelERP","status":"ok"},"errors":null,"message":"","success":true})";
    };
    o.runsInline = [](const http::Request&) { return true; };
  }
  http::Server server(o);
  server.Start();
  std::fprintf(stderr, "port %u\ntoken %s\n", server.port(),
               tokens->Generate(1, "bench@hotel", false, {"settings:manage", "rooms:view"}).c_str());
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.Shutdown(std::chrono::seconds(1));
}
