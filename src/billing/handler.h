// HTTP endpoints of billing: bills, their lines and payments, finalize, void, the
// bill of a reservation and the unified list. Binds and checks input, calls the
// service and turns its errors into statuses. Stateless; safe for concurrent use.
#pragma once

#include <memory>

#include "billing/service.h"
#include "http/module_routes.h"
#include "http/router.h"

namespace tovrel::billing {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> svc) : svc_(std::move(svc)) {}
  // GET /billing/bills, /billing/bills/:id, /billing/bills/by-reservation/:reservationId, /billing/unified
  void RegisterReadRoutes(const http::RouteGroup& g);
  // POST /billing/bills, .../items, .../payments, .../finalize, .../void
  void RegisterRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<Service> svc_;
};

// The module's routes: "billing.read" and "billing.manage" of the route table.
http::ModuleRoutes Routes(std::shared_ptr<Service> svc);

}  // namespace tovrel::billing
