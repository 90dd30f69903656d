// HTTP endpoints of first-run setup under "/api/v1/setup": the status, the setup
// itself, and the choice of client mode with the main computers found. They answer
// only requests made on this computer. Stateless apart from the shared service.
#pragma once

#include <functional>
#include <memory>

#include "http/module_routes.h"
#include "http/router.h"
#include "setup/service.h"

namespace tovrel::setup {

// Whether a request was made on this computer (the desktop's test).
using LocalFn = std::function<bool(const http::Request&)>;

// The group step that refuses other computers: 403 with refusal.
http::HandlerFunc LocalOnly(LocalFn local, std::string refusal = "setup is only available on the main computer");

class Handler {
 public:
  // clientMode may be null: the server runs without the launcher.
  Handler(std::shared_ptr<Service> service, std::shared_ptr<const ClientMode> clientMode)
      : svc_(std::move(service)), clientMode_(std::move(clientMode)) {}

  // GET /status, POST to the group path, GET /main-computers, POST /client-mode on
  // the "/api/v1/setup" group, which carries LocalOnly.
  void RegisterRoutes(const http::RouteGroup& setup) const;

 private:
  std::shared_ptr<Service> svc_;
  std::shared_ptr<const ClientMode> clientMode_;
};

// The module's routes: "setup" of the route table, which carries LocalOnly.
http::ModuleRoutes Routes(std::shared_ptr<const Handler> h);

}  // namespace tovrel::setup
