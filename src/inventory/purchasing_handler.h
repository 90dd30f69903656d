// HTTP endpoints of purchasing and accounts payable: suppliers, purchase
// orders (create, list, get, approve, reject, receive) and supplier bills
// (create, list, get, update, pay, void). Binds and checks input, calls the
// services and turns their errors into statuses. Stateless; safe for
// concurrent use.
#pragma once

#include <memory>

#include "http/module_routes.h"
#include "http/router.h"
#include "inventory/purchasing_service.h"
#include "inventory/supplier_bill_service.h"

namespace tovrel::inventory {

class PurchasingHandler {
 public:
  explicit PurchasingHandler(std::shared_ptr<PurchasingService> svc) : svc_(std::move(svc)) {}
  // GET /inventory/suppliers
  void RegisterSupplierReadRoutes(const http::RouteGroup& g);
  // POST, PUT and DELETE of /inventory/suppliers
  void RegisterSupplierRoutes(const http::RouteGroup& g);
  // Create, list, get and receive purchase orders.
  void RegisterRoutes(const http::RouteGroup& g);
  // Approve and reject.
  void RegisterApproveRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<PurchasingService> svc_;
};

class APHandler {
 public:
  explicit APHandler(std::shared_ptr<APService> svc) : svc_(std::move(svc)) {}
  // /inventory/supplier-bills and its pay and void.
  void RegisterRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<APService> svc_;
};

// The routes of purchasing and payables on "inventory.read", "inventory.manage",
// "inventory.purchasing" and "inventory.purchasing.approve" of the route table.
http::ModuleRoutes PurchasingRoutes(std::shared_ptr<PurchasingService> svc, std::shared_ptr<APService> ap);

}  // namespace tovrel::inventory
