#include "pos/handler.h"

#include "pos/menu_handler.h"

namespace tovrel::pos {

http::ModuleRoutes Routes(std::shared_ptr<MenuService> menu) {
  auto h = std::make_shared<MenuHandler>(std::move(menu));
  return http::ModuleRoutes{"pos"}
      .on("pos.menu.read", [h](const http::RouteGroup& g) { h->RegisterReadRoutes(g); })
      .on("pos.menu.manage", [h](const http::RouteGroup& g) { h->RegisterRoutes(g); });
}

}  // namespace tovrel::pos
