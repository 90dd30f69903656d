#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <cstdio>
#include <mutex>

#include "app/modules.h"
#include "devices/service.h"
#include "app/routes.h"
#include "storage/purge.h"
#include "app/schema/migrate.h"
#include "app/server.h"
#include "app/settings.h"
#include "backup/cloud_dump.h"
#include "auth/service.h"
#include "base/error.h"
#include "base/log.h"
#include "cashbook/system_categories.h"
#include "config/settings.h"
#include "db/db.h"
#include "db/health_watch.h"
#include "inventory/service.h"
#include "inventory/supplier_bill_service.h"
#include "scheduler/scheduler.h"
#include "security/revocations.h"
#include "security/token_manager.h"
#include "storage/storage.h"
#include "webui/handler.h"
#include "worker/executor.h"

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
  const int rateLimit = loadRateLimit(opts.RateLimit);
  const std::string trustedProxies = loadTrustedProxies();

  std::shared_ptr<db::Pool> pool;
  try {
    // Keep as many idle connections as requests can run at once (the serving
    // threads), so a busy server does not open and close one per request.
    db::PoolOptions po;
    po.maxIdle = 32;
    po.acquireTimeout = opts.Limits.acquireTimeout;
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
  // One zone for the whole server: every "today", midnight and time typed without a zone.
  std::shared_ptr<const db::HotelZone> zone;
  try {
    zone = loadHotelZone(*pool, logLine);
  } catch (const std::exception& e) {
    throw wrap("Failed to settle the hotel's time zone", e);
  }
  // Requests' statements are bounded from here on (migrations may take longer),
  // so a stuck database answers 503 within seconds instead of holding requests.
  pool->setQueryTimeout(opts.Limits.queryTimeout);
  db::HealthWatch::Settings hw;
  hw.interval = opts.Limits.healthInterval;
  hw.onRecovered = [pool] { pool->dropIdle(); };
  auto dbHealth = std::make_shared<db::HealthWatch>(dbConfig.url, hw);
  DatabaseProblemFn databaseProblem = [dbHealth, launcher = opts.DatabaseProblem]() -> std::optional<std::string> {
    if (launcher)
      if (auto why = launcher()) return why;
    return dbHealth->problem();
  };

  // The background worker: what follows a commit (cashbook refreshes,
  // notifications, e-mail and SMS) runs here. It outlives the server, so that
  // the last requests' jobs still run, and is drained before the pool closes.
  auto background = std::make_shared<worker::Executor>();
  // Print jobs go to printers on an executor of their own, so that a printer that
  // is slow to answer never holds up refreshes and notifications; drained alike.
  auto printDelivery = std::make_shared<worker::Executor>(
      worker::ExecutorSettings{.threads = 4, .maxThreads = 8, .capacity = 256});

  // File storage: identity-card photos in the uploads folder, purged after 90 days.
  const FileStorageConfig files = loadFileStorageConfig(opts.LocalStorage, opts.UploadsDir);
  const std::string& uploadsDir = files.uploadsDir;
  std::shared_ptr<const storage::Client> store;
  std::jthread photoPurge;
  if (files.local) {
    store = storage::Client::NewLocal(uploadsDir);
    photoPurge = storage::startNICPhotoPurge(store);
    logLine("✅ Local file storage: " + uploadsDir + " (NIC photos kept 90 days)");
  } else {
    const ObjectStorageConfig& r2 = files.objectStorage;
    try {
      store = storage::Client::NewClient(r2.accountId, r2.accessKeyId, r2.secretAccessKey, r2.bucket, r2.publicUrl);
    } catch (const std::exception& e) {
      throw wrap("Failed to create R2 storage client", e);
    }
    try {
      store->SetupNICLifecycle();
      logLine("✅ R2 NIC lifecycle policy configured (90 days)");
    } catch (const std::exception& e) {
      logLine(std::string("Warning: could not set NIC lifecycle policy on R2: ") + e.what());
    }
  }
  // The daily cloud dump of the database goes to the bucket. With files kept in a
  // local folder there is no bucket: that folder is served to browsers under
  // /uploads, so a dump written there would be readable by anyone.
  std::unique_ptr<backup::CloudDump> cloudDump;
  if (config::get("BACKUP_ENABLED") == "false") {
    logLine("⏭️  DB backup disabled (BACKUP_ENABLED=false)");
  } else if (files.local) {
    logLine("⏭️  DB backup disabled (no object storage; files are kept in a local folder)");
  } else {
    cloudDump = std::make_unique<backup::CloudDump>(store, dbConfig.url);
    cloudDump->Start();
  }
  // The logo always lives in the local uploads folder, whatever keeps the photos.
  auto uploads = storage::Client::NewLocal(uploadsDir);

  auto tokens = std::make_shared<const security::TokenManager>(jwtConfig.secret, jwtConfig.accessTtl);

  ModuleDeps md;
  md.opts = &opts;
  md.pool = pool;
  md.tokens = tokens;
  md.refreshTtl = std::chrono::duration_cast<std::chrono::seconds>(jwtConfig.refreshTtl);
  md.photos = store;
  md.uploads = uploads;
  md.uploadsDir = uploadsDir;
  md.publicBaseUrl = config::get("PUBLIC_BASE_URL");
  md.zone = zone;
  md.background = background;
  md.printing = printDelivery;
  Modules modules = buildModules(md);

  // Shared with the serving threads: a request still running when shutdown gives
  // up must find its routes alive.
  auto routerPtr = std::make_shared<http::Router>();
  http::Router& router = *routerPtr;
  PipelineSettings ps;
  ps.instanceHeader = opts.InstanceHeader;
  ps.instanceId = opts.InstanceID;
  ps.rateLimit = rateLimit;
  ps.trustedProxies = trustedProxies;
  ps.rateWindow = opts.Limits.rateWindow;
  ps.corsOrigins = config::get("CORS_ALLOWED_ORIGINS");
  ps.gate = opts.DeviceGate;
  ps.authenticateDevice = [devices = modules.devices](const std::string& token, const std::string& clientIp) {
    return devices->AuthenticateID(token, clientIp);
  };
  ps.deviceKnown = [devices = modules.devices](const std::string& token) { return devices->Known(token); };
  ps.databaseProblem = databaseProblem;
  auto limiter = installPipeline(router, ps);
  registerFixedRoutes(router, databaseProblem);
  try {
    modules.payables->Init();
  } catch (const std::exception& e) {
    throw wrap("Failed to initialize AP service", e);
  }
  // The midnight postings run from here to the end of Run, however it ends; a
  // run in progress finishes before the worker drains and the pool closes.
  modules.scheduler->Start();
  struct StopScheduler {
    std::shared_ptr<scheduler::Scheduler> s;
    ~StopScheduler() { s->Stop(); }
  } stopScheduler{modules.scheduler};
  auto& identity = modules.identity;
  // Users signed out of their access tokens before these expire; the moments of
  // one token lifetime back are all that can still refuse a token.
  auto revocations = std::make_shared<security::TokenRevocations>();
  identity->revocations = revocations;
  try {
    identity->LoadTokenRevocations(std::chrono::ceil<std::chrono::seconds>(jwtConfig.accessTtl) +
                                   std::chrono::seconds(1));
  } catch (const std::exception& e) {
    throw wrap("Failed to load revoked access tokens", e);
  }
  registerRoutes(router, modules.routes,
                 {.tokens = tokens, .revocations = revocations, .local = opts.Local,
                  .aiServiceSecret = config::get("AI_SERVICE_SECRET")});

  try {
    identity->BootstrapAdmin(config::get("AUTH_BOOTSTRAP_ADMIN_EMAIL"), config::get("AUTH_BOOTSTRAP_ADMIN_NAME"),
                             config::get("AUTH_BOOTSTRAP_ADMIN_PASSWORD"), config::get("AUTH_BOOTSTRAP_ADMIN_PHONE"));
  } catch (const std::exception& e) {
    throw wrap("Bootstrap admin failed", e);
  }
  // Every location's permission, one by one; a failure is logged and skipped.
  modules.inventory->EnsureLocationPermissions();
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
  modules.scheduler->Stop();
  background->shutdown(opts.Limits.backgroundDrain);
  printDelivery->shutdown(opts.Limits.backgroundDrain);
}

}  // namespace tovrel::app
