// The point of sale's routes on the route table's groups. Built once at start.
#pragma once

#include <memory>

#include "http/module_routes.h"
#include "pos/menu_service.h"
#include "pos/order_service.h"

namespace tovrel::pos {

// The module's routes: "pos.menu.read", "pos.menu.manage", "pos.orders.read"
// and "pos.orders.manage" of the route table.
http::ModuleRoutes Routes(std::shared_ptr<MenuService> menu, std::shared_ptr<OrderService> orders);

}  // namespace tovrel::pos
