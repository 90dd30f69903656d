#include "localbackup/handler.h"

#include <nlohmann/json.hpp>

#include "middleware/answer.h"

namespace tovrel::localbackup {

namespace {
constexpr const char* kBackupFailed = "the backup could not be made; the log file says why";
}  // namespace

void RegisterRoutes(const http::RouteGroup& g, std::shared_ptr<Service> svc, IsLocalFn isLocal) {
  g.GET("/backups", [svc](http::Context& c) {
    std::vector<Info> list;
    try {
      list = svc->List();
    } catch (const std::exception& e) {
      middleware::recordFailure(c, 500, e.what(), e.what());
      c.res.error(500, e.what());
      return;
    }
    c.res.json(200, nlohmann::json{{"backups", list}, {"status", svc->GetStatus()}});
  });
  g.GET("/backups/status", [svc](http::Context& c) { c.res.json(200, svc->GetStatus()); });
  g.POST("/backups", [svc](http::Context& c) {
    try {
      c.res.json(201, svc->Backup("manual"));
    } catch (const Error& e) {
      if (e.is(errBackupRunning)) return c.res.error(409, e.what());
      if (e.is(errDiskLow)) return c.res.error(507, e.what());
      // The cause may quote the database or a tool; it stays in the log.
      middleware::recordFailure(c, 500, kBackupFailed, e.what());
      c.res.error(500, kBackupFailed);
    } catch (const std::exception& e) {
      middleware::recordFailure(c, 500, kBackupFailed, e.what());
      c.res.error(500, kBackupFailed);
    }
  });
  // The rest of the path, so that a name with a folder part reaches the check
  // (and is refused) instead of missing the route.
  g.DELETE("/backups/*name", [svc](http::Context& c) {
    std::string name = c.req.param("name");
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    try {
      svc->Delete(name);
    } catch (const std::exception& e) {
      return c.res.error(400, e.what());
    }
    c.res.json(200, nlohmann::json{{"deleted", name}});
  });
  g.GET("/backups/key", [svc, isLocal](http::Context& c) {
    if (!isLocal || !isLocal(c.req)) return c.res.error(403, "the backup key is only shown on the main computer");
    c.res.json(200, nlohmann::json{{"backup_key", svc->key()}});
  });
}

}  // namespace tovrel::localbackup
