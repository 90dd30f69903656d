/*
 * Assembles what a request passes through on its way to a handler. Run calls installPipeline for
 * the steps common to routed requests, then registerFixedRoutes, then registerRoutes, all on one
 * router. registerRoutes joins two inputs by group name: the route table, which says where a group
 * lies and who may enter, and the modules, which supply the handlers. listRoutes makes the same
 * join on throwaway routers, to report the routes without serving them.
 */
#include "app/routes.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/log.h"
#include "base/strings.h"
#include "middleware/auth.h"
#include "middleware/query_text.h"
#include "security/token_manager.h"
#include "setup/handler.h"

namespace tovrel::app {

// The steps are added in a deliberate sequence, with the device guard last, after the rate limit
// and the database check. The limiter is shared between its step and the caller.
std::shared_ptr<middleware::RateLimiter> installPipeline(http::Router& router, const PipelineSettings& s) {
  if (!s.instanceHeader.empty()) router.use(middleware::InstanceStamp(s.instanceHeader, s.instanceId));
  router.use(middleware::RequestLogger());
  router.use(middleware::Recovery());
  router.use(middleware::Envelope());
  router.use(middleware::RequestID());
  router.use(middleware::CORS(s.corsOrigins.empty() ? "*" : s.corsOrigins));
  // A limit of zero or less falls back to 50: 0 and -5 both give 50, while 120 stays 120. The
  // window is passed on as given.
  auto limiter = std::make_shared<middleware::RateLimiter>(s.rateLimit > 0 ? s.rateLimit : 50, s.rateWindow);
  limiter->startCleanup();
  router.use(middleware::RateLimit(
      limiter, std::make_shared<const middleware::TrustedProxies>(middleware::TrustedProxies::parse(s.trustedProxies))));
  if (s.databaseProblem) router.use(middleware::DatabaseGate(s.databaseProblem));
  router.use(middleware::Guard(s.gate, s.authenticateDevice, s.deviceKnown));
  return limiter;
}

void registerFixedRoutes(http::Router& router, DatabaseProblemFn databaseProblem) {
  // Fixed answers that never block: they are served on the socket threads.
  router.handle("OPTIONS", "/*path", http::NonBlocking([](http::Context& c) { c.res.noContent(204); }));
  router.noRoute(http::NonBlocking([](http::Context& c) { c.res.error(404, "route not found"); }));
  // The handler keeps its own copy of the function and asks it anew on each request, so the answer
  // returns to 200 once no problem is named. With an empty function it is 200 from the start.
  router.handle("GET", "/health", http::NonBlocking([databaseProblem](http::Context& c) {
    if (databaseProblem) {
      if (auto why = databaseProblem()) {
        c.res.json(503, {{"status", "unavailable"}, {"service", "Tovrel-HotelERP"}, {"reason", *why}});
        return;
      }
    }
    c.res.json(200, {{"status", "ok"}, {"service", "Tovrel-HotelERP"}});
  }));
}

namespace {

// Throws at the first group name without an exact match. addGroupRoutes merely skips names that
// differ, so without this check a misspelt "pos.orders.manag" would lose its routes silently.
void checkGroupsExist(const std::vector<http::ModuleRoutes>& modules) {
  for (const auto& m : modules)
    for (const auto& [group, add] : m.groups) {
      bool known = false;
      for (const auto& g : routeTable()) known = known || g.name == group;
      if (!known)
        throw Error(fmt::format("module {} registers on {}, which the route table lacks", m.module, quote(group)));
    }
}

// Runs every registration that names this entry, so several modules can share a group, and one
// module can add to it more than once.
void addGroupRoutes(const RouteGroupSpec& entry, const http::RouteGroup& g,
                    const std::vector<http::ModuleRoutes>& modules) {
  for (const auto& m : modules)
    for (const auto& [group, add] : m.groups)
      if (group == entry.name) add(g);
}

// Turns an entry's access into steps, identity before permission: a caller without a token gets
// 401, and one whose token lacks the codes gets 403.
http::Chain accessSteps(const RouteGroupSpec& entry, const GuardSettings& s) {
  switch (entry.access) {
    case Access::Open: return {};
    case Access::LocalRequest:
      // Called without a text so that LocalOnly uses its own default.
      if (entry.localRefusal.empty()) return {setup::LocalOnly(s.local)};
      return {setup::LocalOnly(s.local, std::string(entry.localRefusal))};
    case Access::Token: return {middleware::AuthRequired(s.tokens, s.revocations)};
    case Access::Permission: {
      std::vector<std::string> codes(entry.anyOf.begin(), entry.anyOf.end());
      auto auth = middleware::AuthRequired(s.tokens, s.revocations);
      if (codes.size() == 1) return {std::move(auth), middleware::PermissionRequired(codes[0])};
      return {std::move(auth), middleware::PermissionRequiredAny(std::move(codes))};
    }
    case Access::InternalSecret: return {middleware::InternalSecretRequired(s.aiServiceSecret)};
  }
  // Each Access value returns inside the switch. A new value needs its own case, since this
  // fallback adds no check.
  return {};
}

// Every API route refuses query parameters that are not UTF-8 text before its
// access check, as no text column can hold them.
http::Chain guardSteps(const RouteGroupSpec& entry, const GuardSettings& s) {
  http::Chain steps;
  // Applies to "/api/v1/reports" as well as "/api/v1", but not to "" or "/internal/ai". For
  // pos.orders.manage the full chain is QueryText, AuthRequired, PermissionRequired.
  if (entry.path.starts_with("/api/v1")) steps.push_back(middleware::QueryText());
  for (auto& step : accessSteps(entry, s)) steps.push_back(std::move(step));
  return steps;
}

bool present(const RouteGroupSpec& entry, const GuardSettings& s) {
  switch (entry.when) {
    case When::Always: return true;
    // Asks whether the function is set, not what it answers: one that returns false for every
    // request still keeps the group, whose guard then refuses.
    case When::Local: return static_cast<bool>(s.local);
    case When::AiSecret: return !s.aiServiceSecret.empty();
  }
  return false;
}

}  // namespace

// The names are checked before anything is registered, so a bad module throws with no group added.
void registerRoutes(http::Router& router, const std::vector<http::ModuleRoutes>& modules, const GuardSettings& s) {
  checkGroupsExist(modules);
  for (const auto& entry : routeTable()) {
    // A skipped group's routes are not registered at all. Only the missing AI secret is logged.
    if (!present(entry, s)) {
      if (entry.when == When::AiSecret) log::line("⚠️  AI_SERVICE_SECRET not set; internal AI credit routes disabled");
      continue;
    }
    addGroupRoutes(entry, router.group(entry.path, guardSteps(entry, s)), modules);
  }
}

std::vector<GroupRoutes> listRoutes(const std::vector<http::ModuleRoutes>& modules) {
  checkGroupsExist(modules);
  std::vector<GroupRoutes> out;
  for (const auto& entry : routeTable()) {
    // A fresh router for each entry keeps its list to that group's routes. No guards are attached,
    // as nothing is served from it.
    http::Router scratch;
    addGroupRoutes(entry, scratch.group(entry.path), modules);
    out.push_back({&entry, scratch.routes()});
  }
  return out;
}

}  // namespace tovrel::app
