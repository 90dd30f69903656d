// HTTP endpoints of restaurant orders: creating, listing, reading, completing
// and cancelling them. Binds and checks input, calls the service and turns its
// errors into statuses. Stateless; safe for concurrent use.
#pragma once

#include <memory>

#include "http/router.h"
#include "pos/order_service.h"

namespace tovrel::pos {

class OrderHandler {
 public:
  explicit OrderHandler(std::shared_ptr<OrderService> svc) : svc_(std::move(svc)) {}
  // GET /pos/orders, /pos/orders/:id
  void RegisterReadRoutes(const http::RouteGroup& g);
  // POST /pos/orders, /pos/orders/:id/complete, /pos/orders/:id/cancel
  void RegisterRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<OrderService> svc_;
};

}  // namespace tovrel::pos
