// The API server's pipeline with the LAN service: GET /health and an
// authenticated GET that passes the device gate (a stand-in for pairing that
// takes any device token) and the token and permission guards, on loopback and
// on a LAN listener. Run inside a network namespace with a private address.
// Prints "port <n>", "token <t>" and "lan <ip>" and serves until stdin closes.
#include <climits>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/routes.h"
#include "http/server.h"
#include "lan/service.h"
#include "middleware/auth.h"
#include "security/token_manager.h"

using namespace tovrel;

int main() {
  auto router = std::make_shared<http::Router>();
  std::shared_ptr<lan::Service> svc;
  auto gate = std::make_shared<middleware::DeviceGate>();
  // "X-Bench-No-Gate" leaves the device gate out for one request, so that the
  // cost of the tracking alone shows apart from the gate's trip to the handler
  // pool (device authentication reads the database, so the gate never runs inline).
  gate->required = [](const http::Request& r) {
    return lan::Service::FromLAN(r) && !r.headers.has("X-Bench-No-Gate");
  };
  gate->admit = [&svc](http::Request& r, const std::string& id) { return svc->AdmitDevice(r, id); };
  app::PipelineSettings ps;
  ps.instanceHeader = "X-Tovrel-Instance";
  ps.instanceId = "bench";
  ps.rateLimit = INT_MAX;
  ps.gate = gate;
  ps.authenticateDevice = [](const std::string& token, const std::string&) { return "device-" + token; };
  auto limiter = app::installPipeline(*router, ps);
  app::registerFixedRoutes(*router);
  auto tokens = std::make_shared<security::TokenManager>("bench-secret", std::chrono::hours(1));
  auto api = router->group("/api/v1", {middleware::AuthRequired(tokens, nullptr),
                                       middleware::PermissionRequired("settings:manage")});
  api.GET("/bench/me", http::NonBlocking([](http::Context& c) {
            c.res.json(200, {{"status", "ok"}, {"service", "Tovrel-HotelERP"}});
          }));
  http::ServerOptions o;
  o.addr = "127.0.0.1:0";
  o.handler = [router](http::Request& req, http::Response& res) { router->serve(req, res); };
  o.runsInline = [router](const http::Request& req) { return router->runsInline(req); };
  o.connContext = [&svc](http::ConnContext& c) { svc->ConnContext(c); };
  http::Server server(o);
  server.Start();
  svc = std::make_shared<lan::Service>("/dev/null", std::to_string(server.port()), "bench", lan::ServiceOptions{}, true);
  std::stop_source stop;
  svc->Start(stop.get_token(), {.serve = [&](http::Listener l) { return server.Serve(std::move(l)); },
                                .closeListener = [&](int id) { server.CloseListener(id); }});
  auto st = svc->Status();
  std::fprintf(stderr, "port %u\ntoken %s\nlan %s\n", server.port(),
               tokens->Generate(1, "bench@hotel", false, {"settings:manage"}).c_str(),
               st.listening.empty() ? "none" : st.listening.front().c_str());
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  svc->Stop();
  server.Shutdown(std::chrono::seconds(1));
}
