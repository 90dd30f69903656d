// HTTP endpoints of the business settings, the logo and the charges. Stateless.
#pragma once

#include <memory>

#include "http/module_routes.h"
#include "http/router.h"
#include "settings/service.h"

namespace tovrel::settings {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> svc) : svc_(std::move(svc)) {}
  // GET /settings and /settings/charges: any signed-in caller.
  void RegisterReadRoutes(const http::RouteGroup& g);
  // Changes to settings, logo and charges.
  void RegisterRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<Service> svc_;
};

// The module's routes: "settings.read" and "settings.manage" of the route table.
http::ModuleRoutes Routes(std::shared_ptr<Service> svc);

}  // namespace tovrel::settings
