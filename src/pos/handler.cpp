/*
 * Builds one menu handler and one order handler and ties their registration methods to the four
 * route keys. The lambdas share ownership of the handlers, so both live as long as the returned
 * routes do.
 */
#include "pos/handler.h"

#include "pos/menu_handler.h"
#include "pos/order_handler.h"

namespace tovrel::pos {

http::ModuleRoutes Routes(std::shared_ptr<MenuService> menu, std::shared_ptr<OrderService> orders) {
  auto h = std::make_shared<MenuHandler>(std::move(menu));
  auto o = std::make_shared<OrderHandler>(std::move(orders));
  return http::ModuleRoutes{"pos"}
      .on("pos.menu.read", [h](const http::RouteGroup& g) { h->RegisterReadRoutes(g); })
      .on("pos.menu.manage", [h](const http::RouteGroup& g) { h->RegisterRoutes(g); })
      .on("pos.orders.read", [o](const http::RouteGroup& g) { o->RegisterReadRoutes(g); })
      .on("pos.orders.manage", [o](const http::RouteGroup& g) { o->RegisterRoutes(g); });
}

}  // namespace tovrel::pos
