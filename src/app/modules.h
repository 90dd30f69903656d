// The modules of the API server and the hooks between them. Each module is built
// here from what the assembly holds, handed the hooks it needs, and offers its
// routes on the route table's groups. Building opens nothing: constructors only
// keep what they are given, so the route listing builds the same modules
// without a database. Called once per Run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/server.h"
#include "http/module_routes.h"

namespace tovrel::db {
class Pool;
class HotelZone;
}
namespace tovrel::security {
class TokenManager;
}
namespace tovrel::storage {
class Client;
}
namespace tovrel::auth {
class Service;
}
namespace tovrel::inventory {
class Service;
class APService;
}
namespace tovrel::scheduler {
class Scheduler;
}
namespace tovrel::worker {
class Executor;
}
namespace tovrel::devices {
class Service;
}

namespace tovrel::app {

struct ModuleDeps {
  const Options* opts = nullptr;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const security::TokenManager> tokens;
  std::chrono::seconds refreshTtl{0};
  std::shared_ptr<const storage::Client> photos;  // identity-card photos; null: not configured
  std::shared_ptr<const storage::Client> uploads;  // the uploads folder (the logo)
  std::string uploadsDir;
  std::string publicBaseUrl;
  std::shared_ptr<const db::HotelZone> zone;  // the hotel's time zone
  std::shared_ptr<worker::Executor> background;  // where refreshes and notices run; null: on the caller
  std::shared_ptr<worker::Executor> printing;    // where print jobs are delivered; null: on the caller
};

struct Modules {
  // Every module's routes, in the order modules register within a shared group.
  std::vector<http::ModuleRoutes> routes;
  // What Run itself still uses: the administrator bootstraps, and the location
  // permissions made sure of at start.
  std::shared_ptr<auth::Service> identity;
  std::shared_ptr<inventory::Service> inventory;
  // Accounts payable, whose cashbook category Run resolves before serving.
  std::shared_ptr<inventory::APService> payables;
  // The daily postings, whose midnight timer Run starts and stops.
  std::shared_ptr<scheduler::Scheduler> scheduler;
  // Paired devices, which the LAN device gate authenticates.
  std::shared_ptr<devices::Service> devices;
  // Recomputes today's automatic postings on the background worker; for every
  // service that changes takings or costs (billing, inventory, POS).
  std::function<void()> refreshCashbook;
};

Modules buildModules(const ModuleDeps& d);

}  // namespace tovrel::app
