// The route table as the server assembles it: the web client's generated copy is
// current, and every route that is not public refuses a caller its group's guard
// refuses. The modules are built without a database; no handler ever runs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/modules.h"
#include "app/route_guards.h"
#include "base/error.h"
#include "security/token_manager.h"

namespace tovrel::app {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RouteTable, TheWebClientsCopyIsCurrent) {
  std::string path = std::string(TOVREL_SOURCE_DIR) + "/" + kRouteGuardsFile;
  EXPECT_EQ(readFile(path), renderRouteGuards(serverRouteListing()))
      << kRouteGuardsFile << " is stale: run `make route-guards` and commit it";
}

// "/api/v1/rooms/:id" as a request path: every parameter filled in.
std::string concrete(const std::string& pattern) {
  std::string out;
  std::istringstream parts(pattern);
  for (std::string seg; std::getline(parts, seg, '/');) {
    if (seg.empty()) continue;
    out += "/" + std::string(seg[0] == ':' || seg[0] == '*' ? "x" : seg);
  }
  return out;
}

TEST(RouteTable, EveryGuardedRouteRefusesWhomItsGroupRefuses) {
  auto tokens = std::make_shared<const security::TokenManager>("route-table-secret", std::chrono::minutes(5));
  Options opts;
  opts.Local = [](const http::Request&) { return false; };  // every request comes from elsewhere
  ModuleDeps deps;
  deps.opts = &opts;
  deps.tokens = tokens;
  http::Router router;
  registerRoutes(router, buildModules(deps).routes, {.tokens = tokens, .local = opts.Local, .aiServiceSecret = "ai-secret"});

  // Holds a code that guards no route group.
  const std::string outsider = tokens->Generate(7, "outsider@hotel.test", false, {"page:dashboard"});
  size_t checked = 0;
  for (const auto& g : serverRouteListing()) {
    if (g.group->access == Access::Open) continue;
    for (const auto& r : g.routes) {
      const std::string where = std::string(g.group->name) + ": " + r.method + " " + r.path;
      auto call = [&](const std::string& token) {
        http::Request req;
        req.method = r.method;
        req.path = concrete(r.path);
        req.conn = std::make_shared<http::ConnContext>();
        req.conn->remoteAddress = "192.168.1.20";
        if (!token.empty()) req.headers.add("Authorization", "Bearer " + token);
        http::Response res;
        router.serve(req, res);
        return res.status;
      };
      EXPECT_EQ(call(""), g.group->access == Access::LocalRequest ? 403 : 401) << where;
      if (g.group->access == Access::Permission) { EXPECT_EQ(call(outsider), 403) << where; }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);  // the listing reached the modules' routes
}

TEST(RouteTable, AModuleOnAGroupTheTableLacksStopsTheAssembly) {
  std::vector<http::ModuleRoutes> modules{http::ModuleRoutes{"pos"}.on("pos.orders.manag", [](const auto&) {})};
  http::Router router;
  try {
    registerRoutes(router, modules, {});
    ADD_FAILURE() << "assembled";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "module pos registers on \"pos.orders.manag\", which the route table lacks");
  }
}

}  // namespace
}  // namespace tovrel::app
