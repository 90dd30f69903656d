// HTTP endpoints of the cashbook: categories, entries, the summary and
// transfers. Binds and checks input, calls the service and turns its errors
// into statuses. Stateless; safe for concurrent use.
#pragma once

#include <memory>

#include "cashbook/service.h"
#include "http/module_routes.h"
#include "http/router.h"

namespace tovrel::cashbook {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> svc) : svc_(std::move(svc)) {}
  // /cashbook/categories, /cashbook/entries, /cashbook/entries/:id,
  // /cashbook/summary, /cashbook/transfer
  void RegisterRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<Service> svc_;
};

// The module's routes: "cashbook" of the route table.
http::ModuleRoutes Routes(std::shared_ptr<Service> svc);

}  // namespace tovrel::cashbook
