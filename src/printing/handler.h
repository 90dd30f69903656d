// HTTP endpoints of the print queue: printers, print routes and print jobs. Binds
// and checks input, calls the service and turns its errors into statuses.
// Stateless; safe for concurrent use.
#pragma once

#include <memory>

#include "http/module_routes.h"
#include "http/router.h"
#include "printing/agent_socket.h"
#include "printing/service.h"

namespace tovrel::printing {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> svc) : svc_(std::move(svc)) {}
  // For every signed-in user: GET /printers, POST /print-jobs, GET /print-jobs/:id,
  // POST /print-jobs/:id/retry.
  void RegisterRoutes(const http::RouteGroup& g);
  // For administrators: printers, print routes, recent jobs and the agents' printers.
  void RegisterAdminRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<Service> svc_;
};

// The module's routes: "printing" and "settings.manage" of the route table, and
// the print agents' socket on "agents.socket".
http::ModuleRoutes Routes(std::shared_ptr<Service> svc, AgentSocketOptions agentSocket = {});

}  // namespace tovrel::printing
