// HTTP endpoints of the menu catalogue: menu categories and menu items. Binds
// and checks input, calls the service and turns its errors into statuses.
// Stateless; safe for concurrent use.
#pragma once

#include <memory>

#include "http/router.h"
#include "pos/menu_service.h"

namespace tovrel::pos {

class MenuHandler {
 public:
  explicit MenuHandler(std::shared_ptr<MenuService> svc) : svc_(std::move(svc)) {}
  // GET /pos/menu-items, /pos/menu-categories
  void RegisterReadRoutes(const http::RouteGroup& g);
  // Creating, changing and ordering menu items; creating, renaming and deleting categories.
  void RegisterRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<MenuService> svc_;
};

}  // namespace tovrel::pos
