#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <cstdio>
#include <mutex>

#include "app/routes.h"
#include "public/handler.h"
#include "reservations/guest_handler.h"
#include "rooms/handler.h"
#include "settings/handler.h"
#include "storage/purge.h"
#include "app/schema/migrate.h"
#include "app/server.h"
#include "app/settings.h"
#include "auth/handler.h"
#include "auth/service.h"
#include "base/error.h"
#include "base/log.h"
#include "billing/service.h"
#include "cashbook/system_categories.h"
#include "reservations/service.h"
#include "reservations/stay_bridge.h"
#include "config/settings.h"
#include "db/db.h"
#include "security/token_manager.h"
#include "settings/service.h"
#include "setup/handler.h"
#include "storage/storage.h"
#include "webui/handler.h"

namespace tovrel::app {

namespace {
void logLine(const std::string& line) { log::line(line); }
}  // namespace

void Run(std::stop_token stop, const Options& opts) {
  if (!opts.SkipDotEnv) {
    try {
      config::loadDotEnv(".env");
    } catch (const std::exception& e) {
      logLine(fmt::format("Warning: Error loading .env file: {}", e.what()));
    }
  }
  const std::string uploadsDir = opts.UploadsDir.empty() ? "uploads" : opts.UploadsDir;

  DBConfig dbConfig;
  try {
    dbConfig = loadDBConfig();
  } catch (const Error& e) {
    throw wrap("Error loading DB config", e);
  }
  JWTConfig jwtConfig;
  try {
    jwtConfig = loadJWTConfig();
  } catch (const Error& e) {
    throw wrap("Error loading JWT config", e);
  }

  std::shared_ptr<db::Pool> pool;
  try {
    // Keep as many idle connections as requests can run at once (the serving
    // threads), so a busy server does not open and close one per request.
    db::PoolOptions po;
    po.maxIdle = 32;
    pool = db::Pool::connect(dbConfig.url, po);
  } catch (const std::exception& e) {
    throw wrap("Error connecting database", e);
  }
  logLine("📦 Running Database Migrations...");
  try {
    runMigrations(*pool);
  } catch (const std::exception& e) {
    throw wrap("Migration failed", e);
  }
  try {
    cashbook::seedSystemCashbookCategories(*pool, [](std::string_view l) { log::line(l); });
  } catch (const std::exception& e) {
    throw wrap("Failed to seed system cashbook categories", e);
  }

  // File storage: identity-card photos in the uploads folder, purged after 90 days.
  std::shared_ptr<const storage::Client> store;
  std::jthread photoPurge;
  if (opts.LocalStorage) {
    store = storage::Client::NewLocal(uploadsDir);
    photoPurge = storage::startNICPhotoPurge(store);
    logLine("✅ Local file storage: " + uploadsDir + " (NIC photos kept 90 days)");
  } else {
    try {
      loadObjectStorageConfig();
    } catch (const Error& e) {
      throw wrap("R2 storage config error", e);
    }
    throw Error("Failed to create R2 storage client: object storage is not available in this build; "
                "run with local storage");
  }
  // The logo always lives in the local uploads folder, whatever keeps the photos.
  auto uploads = storage::Client::NewLocal(uploadsDir);

  // Shared with the serving threads: a request still running when shutdown gives
  // up must find its routes alive.
  auto routerPtr = std::make_shared<http::Router>();
  http::Router& router = *routerPtr;
  PipelineSettings ps;
  ps.instanceHeader = opts.InstanceHeader;
  ps.instanceId = opts.InstanceID;
  ps.rateLimit = opts.RateLimit > 0 ? opts.RateLimit : 50;
  ps.rateWindow = opts.Limits.rateWindow;
  ps.corsOrigins = config::get("CORS_ALLOWED_ORIGINS");
  ps.gate = opts.DeviceGate;
  auto limiter = installPipeline(router, ps);
  registerFixedRoutes(router);

  auto tokens = std::make_shared<const security::TokenManager>(jwtConfig.secret, jwtConfig.accessTtl);

  auto identity = std::make_shared<auth::Service>(
      pool,
      [tokens](uint64_t uid, const std::string& email, bool pcr, const std::vector<std::string>& perms) {
        return tokens->Generate(uid, email, pcr, perms);
      },
      std::chrono::duration_cast<std::chrono::seconds>(jwtConfig.refreshTtl));

  RouteDeps deps;
  deps.tokens = tokens;
  deps.aiServiceSecret = config::get("AI_SERVICE_SECRET");
  deps.identity = std::make_shared<auth::Handler>(identity);
  deps.rooms = std::make_shared<rooms::Handler>(std::make_shared<rooms::Service>(pool));
  auto guests = std::make_shared<reservations::GuestService>(pool, config::get("PUBLIC_BASE_URL"));
  deps.guests = std::make_shared<reservations::GuestHandler>(guests, store);
  deps.publicUpload = std::make_shared<publicupload::Handler>(guests, store, uploadsDir);
  auto businessSettings = std::make_shared<settings::Service>(pool, uploads);
  deps.settings = std::make_shared<settings::Handler>(businessSettings);

  // First-run setup, only when the caller can tell requests made on this computer.
  // It saves the hotel name as the business name of the business settings.
  if (opts.Local) {
    setup::SaveHotelNameFn saveHotelName = [businessSettings](const std::string& name) {
      settings::UpdateSettingsInput in;
      in.business_name = name;
      businessSettings->Update(in);
    };
    auto setupService = std::make_shared<setup::Service>(identity, std::move(saveHotelName), opts.BackupKey);
    deps.setup = std::make_shared<setup::Handler>(setupService, opts.ClientMode);
  }
  // Billing, then reservations with the billing bridges of the stay.
  deps.billing = std::make_shared<billing::Service>(pool);
  deps.reservations = std::make_shared<reservations::Service>(pool);
  reservations::wireBillingBridges(*deps.reservations, deps.billing);
  registerRouteTable(router, deps, opts);

  try {
    identity->BootstrapAdmin(config::get("AUTH_BOOTSTRAP_ADMIN_EMAIL"), config::get("AUTH_BOOTSTRAP_ADMIN_NAME"),
                             config::get("AUTH_BOOTSTRAP_ADMIN_PASSWORD"), config::get("AUTH_BOOTSTRAP_ADMIN_PHONE"));
  } catch (const std::exception& e) {
    throw wrap("Bootstrap admin failed", e);
  }
  try {
    for (auto row : pool->exec("SELECT code FROM locations ORDER BY code"))
      identity->CreateLocationPermission(row.get<std::string>(0));
  } catch (const std::exception&) {
    // A location whose permission cannot be made now gets it when it is next saved.
  }
  if (!opts.SkipSuperAdmin) {
    try {
      identity->BootstrapSuperAdmin(config::get("AUTH_BOOTSTRAP_SUPERADMIN_EMAIL"),
                                    config::get("AUTH_BOOTSTRAP_SUPERADMIN_NAME"),
                                    config::get("AUTH_BOOTSTRAP_SUPERADMIN_PASSWORD"));
    } catch (const std::exception& e) {
      throw wrap("Bootstrap super admin failed", e);
    }
  }

  http::ServerOptions so;
  so.addr = opts.Addr.empty() ? defaultAddr() : opts.Addr;
  // The web client host answers first; what it passes on goes through the router.
  so.handler = webui::Handler([routerPtr, limiter](http::Request& req, http::Response& res) { routerPtr->serve(req, res); });
  // Web client files are served from memory, so they never block either.
  so.runsInline = [routerPtr](const http::Request& req) {
    return webui::answersFromMemory(req) || routerPtr->runsInline(req);
  };
  so.connContext = opts.ConnContext;
  so.readTimeout = opts.Limits.readTimeout;
  so.writeTimeout = opts.Limits.writeTimeout;
  so.idleTimeout = opts.Limits.idleTimeout;
  so.maxBodyBytes = opts.Limits.maxBodyBytes;
  // Each route's own body limit (the router's default for JSON bodies, more for
  // uploads), checked before a body is read.
  so.bodyLimit = [routerPtr](std::string_view method, std::string_view path) -> const http::BodyLimit& {
    return routerPtr->bodyLimit(method, path);
  };
  Server server(so);

  logLine("🚀 Server started successfully on " + so.addr);
  try {
    server.Start();
  } catch (const std::exception& e) {
    Error err = wrap("server error", e);
    logLine(std::string("❌") + err.what());
    throw err;
  }
  if (opts.OnServe) opts.OnServe(server);

  {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    cv.wait(lk, stop, [] { return false; });
  }

  logLine("🛑 Shutting down server...");
  if (!server.Shutdown(opts.Limits.shutdownTimeout)) logLine("Shutdown error: context deadline exceeded");
}

}  // namespace tovrel::app
