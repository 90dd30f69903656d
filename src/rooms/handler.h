// HTTP endpoints of rooms and room types: binds requests, calls the service and
// turns its errors into statuses with each route's fixed texts. Stateless.
#pragma once

#include <memory>

#include "http/module_routes.h"
#include "http/router.h"
#include "rooms/service.h"

namespace tovrel::rooms {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> svc) : svc_(std::move(svc)) {}
  // GET /rooms, /rooms/:id, /rooms/types, /rooms/status-board.
  void RegisterReadRoutes(const http::RouteGroup& g);
  // Creating, changing and deleting types and rooms.
  void RegisterRoutes(const http::RouteGroup& g);
  // GET /rooms/calendar.
  void RegisterCalendarRoutes(const http::RouteGroup& g);
  // Housekeeping tasks: create, list, change status.
  void RegisterHousekeepingRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<Service> svc_;
};

// The module's routes: "rooms.read", "rooms.manage", "rooms.calendar" and
// "housekeeping" of the route table.
http::ModuleRoutes Routes(std::shared_ptr<Service> svc);

}  // namespace tovrel::rooms
