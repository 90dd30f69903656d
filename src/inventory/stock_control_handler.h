// HTTP endpoints of the stores' controls: requisitions (create, list, get,
// approve, reject, fulfil), adjustment tickets (create, list, review) and the
// replenishment suggestions. Binds and checks input, calls the service and
// turns its errors into statuses. Stateless; safe for concurrent use.
#pragma once

#include <memory>

#include "http/module_routes.h"
#include "http/router.h"
#include "inventory/stock_control_service.h"

namespace tovrel::inventory {

class StockControlHandler {
 public:
  explicit StockControlHandler(std::shared_ptr<StockControlService> svc) : svc_(std::move(svc)) {}
  // POST /inventory/requisitions, POST /inventory/requisitions/:id/fulfil
  void RegisterRequisitionRoutes(const http::RouteGroup& g);
  // GET /inventory/requisitions, /inventory/requisitions/:id
  void RegisterRequisitionReadRoutes(const http::RouteGroup& g);
  // POST /inventory/requisitions/:id/approve, /inventory/requisitions/:id/reject
  void RegisterRequisitionApproveRoutes(const http::RouteGroup& g);
  // POST and GET /inventory/adjustment-tickets
  void RegisterTicketRoutes(const http::RouteGroup& g);
  // POST /inventory/adjustment-tickets/:id/review
  void RegisterTicketReviewRoutes(const http::RouteGroup& g);
  // GET /inventory/replenishment/suggestions
  void RegisterReplenishmentRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<StockControlService> svc_;
};

// The routes on "inventory.requisitions", "inventory.requisitions.read",
// "inventory.requisitions.approve", "inventory.adjust",
// "inventory.adjust.approve" and "inventory.manage" of the route table.
http::ModuleRoutes StockControlRoutes(std::shared_ptr<StockControlService> svc);

}  // namespace tovrel::inventory
