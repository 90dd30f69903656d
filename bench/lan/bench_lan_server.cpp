// The API server's pipeline with the LAN service: GET /health and an
// authenticated GET that passes the device gate and the token and permission
// guards, on loopback and on a LAN listener. The gate authenticates with the
// devices service on a database of its own (a private PostgreSQL cluster unless
// TOVREL_TEST_PG_URL names one); the device is paired through the pairing
// routes, approved by the administrator and its token claimed, as a tablet
// would. Run inside a network namespace with a private address. Prints
// "port <n>", "token <t>", "device <d>" and "lan <ip>" and serves until stdin closes.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/routes.h"
#include "devices/handler.h"
#include "devices/service.h"
#include "http/server.h"
#include "lan/service.h"
#include "middleware/auth.h"
#include "security/token_manager.h"
#include "support/http_client.h"
#include "support/pg_harness.h"

using namespace tovrel;

int main() {
  auto router = std::make_shared<http::Router>();
  std::shared_ptr<lan::Service> svc;
  auto gate = std::make_shared<middleware::DeviceGate>();
  // "X-Bench-No-Gate" leaves the device gate out for one request, so that the
  // cost of the connection tracking alone shows apart from the gate's.
  gate->required = [](const http::Request& r) {
    return lan::Service::FromLAN(r) && !r.headers.has("X-Bench-No-Gate");
  };
  gate->admit = [&svc](http::Request& r, const std::string& id) { return svc->AdmitDevice(r, id); };
  app::PipelineSettings ps;
  ps.instanceHeader = "X-Tovrel-Instance";
  ps.instanceId = "bench";
  ps.rateLimit = INT_MAX;
  ps.gate = gate;
  testing::TestDatabase db;
  auto devices = std::make_shared<devices::Service>(db.sharedPool());
  ps.authenticateDevice = [devices](const std::string& token, const std::string& ip) {
    return devices->AuthenticateID(token, ip);
  };
  // BENCH_GATE_POOL=1 leaves out the hint that lets a device seen moments ago be
  // admitted on the socket thread: every gated request then goes to the pool.
  if (const char* g = std::getenv("BENCH_GATE_POOL"); !g || std::string(g) != "1")
    ps.deviceKnown = [devices](const std::string& token) { return devices->Known(token); };
  auto limiter = app::installPipeline(*router, ps);
  app::registerFixedRoutes(*router);
  auto tokens = std::make_shared<security::TokenManager>("bench-secret", std::chrono::hours(1));
  auto api = router->group("/api/v1", {middleware::AuthRequired(tokens, nullptr),
                                       middleware::PermissionRequired("settings:manage")});
  devices::Handler pairing(devices);
  pairing.RegisterPublicRoutes(router->group("/api/v1"));
  pairing.RegisterAdminRoutes(api);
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
  const std::string admin = tokens->Generate(1, "bench@hotel", false, {"settings:manage"});
  // Pairing as a tablet does it: ask, have the administrator approve, collect the token.
  auto data = [](const http::ClientResponse& r) {
    if (r.status >= 300) throw std::runtime_error("pairing failed: " + std::to_string(r.status) + " " + r.body);
    return nlohmann::json::parse(r.body).at("data");
  };
  http::Headers json, asAdmin;
  json.add("Content-Type", "application/json");
  asAdmin.add("Authorization", "Bearer " + admin);
  const std::string id = data(http::fetch("127.0.0.1", server.port(), "POST", "/api/v1/devices/pair", json,
                                          R"({"device_name":"Bench tablet","platform":"wrk"})"))
                             .at("id");
  data(http::fetch("127.0.0.1", server.port(), "POST", "/api/v1/devices/pairing-requests/" + id + "/approve",
                   asAdmin));
  const std::string device = data(http::fetch("127.0.0.1", server.port(), "GET", "/api/v1/devices/pair/" + id))
                                 .at("device_token");
  std::fprintf(stderr, "port %u\ntoken %s\ndevice %s\nlan %s\n", server.port(), admin.c_str(), device.c_str(),
               st.listening.empty() ? "none" : st.listening.front().c_str());
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  svc->Stop();
  server.Shutdown(std::chrono::seconds(1));
}
