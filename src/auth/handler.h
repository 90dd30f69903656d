// HTTP endpoints of identity and access: log-in and sessions, password reset and
// recovery, and the administration of users, roles and permissions. Binds and
// checks input, calls the service, and turns its errors into answers.
// Stateless apart from the shared service; safe for concurrent requests.
#pragma once

#include <memory>

#include "auth/service.h"
#include "http/module_routes.h"
#include "http/router.h"

namespace tovrel::auth {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : svc_(std::move(service)) {}

  // POST /login, /refresh, /logout, /password-reset/request, /password-reset/confirm
  // on the public "/api/v1/auth" group.
  void RegisterPublicRoutes(const http::RouteGroup& auth) const;
  // POST /auth/recover on the public "/api/v1" group (only on the desktop).
  void RegisterRecoverRoute(const http::RouteGroup& api) const;
  // GET /auth/me, POST /auth/change-password (any signed-in caller).
  void RegisterSelfRoutes(const http::RouteGroup& authed) const;
  // POST /auth/recovery-key (any signed-in caller; only on the desktop).
  void RegisterRecoveryKeyRoute(const http::RouteGroup& authed) const;
  // GET /roles, /users, /permissions.
  void RegisterReadRoutes(const http::RouteGroup& g) const;
  void RegisterPermissionRoutes(const http::RouteGroup& g) const;  // "permissions:create"
  void RegisterRoleRoutes(const http::RouteGroup& g) const;        // "roles:create"
  void RegisterUserRoutes(const http::RouteGroup& g) const;        // "users:create"
  void RegisterUserRoleRoutes(const http::RouteGroup& g) const;    // "users:assign_role"

 private:
  std::shared_ptr<Service> svc_;
};

// The module's routes on the route table's "identity.*" groups.
http::ModuleRoutes Routes(std::shared_ptr<Service> service);

}  // namespace tovrel::auth
