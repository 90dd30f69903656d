// HTTP endpoints of device pairing: the device's own pairing request and poll
// (no sign-in: the device has nothing yet) and the administrators' lists,
// decisions and revocation. Stateless apart from the shared service.
#pragma once

#include <memory>

#include "devices/service.h"
#include "http/module_routes.h"
#include "http/router.h"

namespace tovrel::devices {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> svc) : svc_(std::move(svc)) {}
  // POST /devices/pair and GET /devices/pair/:id.
  void RegisterPublicRoutes(const http::RouteGroup& g) const;
  // GET /devices, GET /devices/pairing-requests, POST
  // /devices/pairing-requests/:id/approve and /reject, POST /devices/:id/revoke.
  void RegisterAdminRoutes(const http::RouteGroup& g) const;

 private:
  std::shared_ptr<Service> svc_;
};

// The module's routes: "devices.public" and "settings.manage" of the route table.
http::ModuleRoutes Routes(std::shared_ptr<const Handler> h);

}  // namespace tovrel::devices
