// HTTP endpoints of the inventory: items, categories, movements and batches of
// an item, the direct adjustment, locations, the items and movements of a
// location, the location-stock upsert, and recipes with their consumption. Binds and checks input, calls the
// service and turns its errors into statuses. Stateless; safe for concurrent use.
#pragma once

#include <memory>

#include "http/module_routes.h"
#include "http/router.h"
#include "inventory/service.h"

namespace tovrel::inventory {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> svc) : svc_(std::move(svc)) {}
  // GET /inventory/items, /inventory/items/:id, /inventory/categories
  void RegisterReadRoutes(const http::RouteGroup& g);
  // Items, categories, movements and batches of an item; locations (create, by
  // code, update, delete) and the location-stock upsert.
  void RegisterRoutes(const http::RouteGroup& g);
  // GET /inventory/locations, /inventory/locations/:id/items, /inventory/locations/:id/movements
  void RegisterLocationReadRoutes(const http::RouteGroup& g);
  // POST /inventory/adjustments
  void RegisterAdjustmentRoutes(const http::RouteGroup& g);
  // Recipes (create, list, get, update) and their consumption.
  void RegisterRecipeRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<Service> svc_;
};

// The module's routes: "inventory.read", "inventory.manage",
// "inventory.locations.read" and "inventory.adjust" of the route table.
http::ModuleRoutes Routes(std::shared_ptr<Service> svc);

}  // namespace tovrel::inventory
