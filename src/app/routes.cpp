#include "app/routes.h"

#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "auth/handler.h"
#include "base/log.h"
#include "billing/handler.h"
#include "middleware/auth.h"
#include "public/handler.h"
#include "reservations/guest_handler.h"
#include "rooms/handler.h"
#include "reservations/handler.h"
#include "security/token_manager.h"
#include "settings/handler.h"
#include "setup/handler.h"

namespace tovrel::app {

using middleware::AuthRequired;
using middleware::PermissionRequired;
using middleware::PermissionRequiredAny;

std::shared_ptr<middleware::RateLimiter> installPipeline(http::Router& router, const PipelineSettings& s) {
  if (!s.instanceHeader.empty()) router.use(middleware::InstanceStamp(s.instanceHeader, s.instanceId));
  router.use(middleware::RequestLogger());
  router.use(middleware::Recovery());
  router.use(middleware::Envelope());
  router.use(middleware::RequestID());
  router.use(middleware::CORS(s.corsOrigins.empty() ? "*" : s.corsOrigins));
  auto limiter = std::make_shared<middleware::RateLimiter>(s.rateLimit > 0 ? s.rateLimit : 50, s.rateWindow);
  limiter->startCleanup();
  router.use(middleware::RateLimit(limiter));
  router.use(middleware::Guard(s.gate, s.authenticateDevice));
  return limiter;
}

void registerFixedRoutes(http::Router& router) {
  // Fixed answers that never block: they are served on the socket threads.
  router.handle("OPTIONS", "/*path", http::NonBlocking([](http::Context& c) { c.res.noContent(204); }));
  router.noRoute(http::NonBlocking([](http::Context& c) { c.res.error(404, "route not found"); }));
  router.handle("GET", "/health", http::NonBlocking([](http::Context& c) {
    c.res.json(200, {{"status", "ok"}, {"service", "Tovrel-HotelERP"}});
  }));
}

void registerRouteTable(http::Router& router, const RouteDeps& deps, const Options& opts) {
  auto api = router.group("/api/v1");

  // Public routes, in registration order:
  //   identity: POST /auth/login, /auth/refresh, /auth/logout, /auth/password-reset/request,
  //             /auth/password-reset/confirm
  //   devices: POST /devices/pair, GET /devices/pair/:id
  //   print agents: GET /agents/ws (the agent presents a device token)
  //   public upload: GET and POST /public/upload/:token (root); static files under /uploads (root)
  //   when opts.Local is set: first-run setup (/setup/...) and POST /auth/recover
  if (deps.identity) deps.identity->RegisterPublicRoutes(api.group("/auth"));
  // Recovery with a key resets a password without a log-in: like setup, only
  // from this computer, never from another host or a web page's script.
  if (deps.identity && opts.Local)
    deps.identity->RegisterRecoverRoute(
        api.group("", {setup::LocalOnly(opts.Local, "account recovery is only available on the main computer")}));
  if (deps.setup && opts.Local) deps.setup->RegisterRoutes(api.group("/setup", {setup::LocalOnly(opts.Local)}));
  if (deps.publicUpload) {
    deps.publicUpload->RegisterRoutes(router.root());
    deps.publicUpload->RegisterUploadsRoute(router.root());
  }

  const auto authed = api.group("", {AuthRequired(deps.tokens)});
  auto any = [&](std::vector<std::string> codes) { return authed.group("", {PermissionRequiredAny(std::move(codes))}); };
  auto one = [&](std::string code) { return authed.group("", {PermissionRequired(std::move(code))}); };

  // Authenticated routes, in registration order. A domain registers its handlers
  // on the group named for it here.
  const auto identitySelf = authed;  // GET /auth/me, POST /auth/change-password; POST /auth/recovery-key when Local
  const auto identityRead = any({"permissions:create", "roles:create", "users:create", "users:assign_role"});
  const auto permissionsCreate = one("permissions:create");
  const auto rolesCreate = one("roles:create");
  const auto usersCreate = one("users:create");
  const auto usersAssignRole = one("users:assign_role");
  if (deps.identity) {
    deps.identity->RegisterSelfRoutes(identitySelf);
    if (opts.Local) deps.identity->RegisterRecoveryKeyRoute(identitySelf);
    deps.identity->RegisterReadRoutes(identityRead);
    deps.identity->RegisterPermissionRoutes(permissionsCreate);
    deps.identity->RegisterRoleRoutes(rolesCreate);
    deps.identity->RegisterUserRoutes(usersCreate);
    deps.identity->RegisterUserRoleRoutes(usersAssignRole);
  }

  const auto inventoryRead = any({"inventory:items:manage", "inventory:department:manage"});
  const auto inventoryManage = one("inventory:items:manage");
  const auto inventoryLocationsRead = any({"inventory:items:manage", "inventory:department:manage"});
  const auto purchaseOrdersManage = one("inventory:purchase_orders:manage");
  const auto purchaseOrdersApprove = one("inventory:purchase_orders:approve");
  const auto requisitionsManage = one("inventory:requisitions:manage");
  const auto requisitionsRead = any({"inventory:requisitions:manage", "inventory:requisitions:approve"});
  const auto requisitionsApprove = one("inventory:requisitions:approve");
  const auto stockAdjust = any({"inventory:stock:adjust", "inventory:items:manage"});
  const auto stockApprove = one("inventory:stock:approve");

  const auto aiBalance = one("ai:assistant:use");
  const auto aiCreditsManage = one("ai:credits:manage");

  const auto roomsRead = any({"rooms:manage", "rooms:view", "pos:orders:manage", "reservations:view",
                              "reservations:manage", "reservations:approve"});
  const auto roomsManage = one("rooms:manage");
  if (deps.rooms) {
    deps.rooms->RegisterReadRoutes(roomsRead);
    deps.rooms->RegisterRoutes(roomsManage);
  }
  const auto roomsCalendar =
      any({"rooms:manage", "rooms:view", "reservations:view", "reservations:manage", "reservations:approve"});
  const auto housekeeping = one("housekeeping:manage");

  const auto reservationsRead =
      any({"reservations:view", "reservations:manage", "reservations:approve", "pos:orders:manage"});
  const auto reservationsManage = one("reservations:manage");
  if (deps.guests) {
    deps.guests->RegisterReadRoutes(reservationsRead);
    deps.guests->RegisterRoutes(reservationsManage);
  }
  const auto reservationsApprove = one("reservations:approve");

  if (deps.reservations) {
    reservations::Handler h(deps.reservations);
    h.RegisterReadRoutes(reservationsRead);
    h.RegisterRoutes(reservationsManage);
    h.RegisterApproveRoutes(reservationsApprove);
  }

  const auto billingRead = any({"billing:view", "billing:manage"});
  const auto billingManage = one("billing:manage");
  if (deps.billing) {
    billing::Handler h(deps.billing);
    h.RegisterReadRoutes(billingRead);
    h.RegisterRoutes(billingManage);
  }

  const auto menuManage = one("pos:menu:manage");
  const auto menuRead = any({"pos:menu:manage", "billing:manage", "billing:view", "pos:orders:manage"});
  const auto ordersRead = any({"pos:orders:view", "pos:orders:manage", "billing:view", "billing:manage"});
  const auto ordersManage = one("pos:orders:manage");

  const auto cashbook = one("cashbook:manage");  // cashbook routes and /scheduler/...

  const auto settingsRead = authed;  // GET /settings, GET /settings/charges
  auto settingsManage = one("settings:manage");  // settings, devices, printers, then AdminRoutes
  if (deps.settings) {
    deps.settings->RegisterReadRoutes(settingsRead);
    deps.settings->RegisterRoutes(settingsManage);
  }
  if (opts.AdminRoutes) opts.AdminRoutes(settingsManage);

  const auto printing = authed;       // GET /printers, POST /print-jobs, ...
  const auto notifications = authed;  // GET /notifications
  const auto qzSigning = authed;      // only when QZ signing is set up
  const auto dashboard = authed;      // GET /dashboard/stats
  const auto reports = authed.group("/reports", {PermissionRequired("reports:view")});

  // The notification socket authenticates itself: a plain "/api/v1" group.
  const auto notificationSocket = router.group("/api/v1");
  (void)notificationSocket;

  if (!deps.aiServiceSecret.empty()) {
    const auto internalAi = router.group("/internal/ai", {middleware::InternalSecretRequired(deps.aiServiceSecret)});
    (void)internalAi;  // GET /credits/balance, POST /credits/debit
  } else {
    log::line("⚠️  AI_SERVICE_SECRET not set; internal AI credit routes disabled");
  }
}

}  // namespace tovrel::app
