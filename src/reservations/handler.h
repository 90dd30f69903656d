// HTTP endpoints of reservations and the stay: list, show, create, edit, approve,
// cancel, check-in, check-out and walk-in. Binds and checks input, calls the
// service and turns its errors into statuses. Stateless; safe for concurrent use.
#pragma once

#include <memory>

#include "http/module_routes.h"
#include "http/router.h"
#include "reservations/guest_handler.h"
#include "reservations/service.h"

namespace tovrel::reservations {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> svc) : svc_(std::move(svc)) {}
  // GET /reservations, /reservations/checked-in, /reservations/:id
  void RegisterReadRoutes(const http::RouteGroup& g);
  // POST /reservations, PATCH /reservations/:id, the stay and cancel, POST /reservations/walk-in
  void RegisterRoutes(const http::RouteGroup& g);
  // POST /reservations/:id/approve
  void RegisterApproveRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<Service> svc_;
};

// The module's routes, the guest register's before the reservations' in each
// group: "reservations.read", "reservations.manage" and "reservations.approve".
http::ModuleRoutes Routes(std::shared_ptr<GuestHandler> guests, std::shared_ptr<Service> reservations);

}  // namespace tovrel::reservations
