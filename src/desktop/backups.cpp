/*
 * Ties the backup library to one install: it fills the service's settings, runs a single backup or
 * restore with messages on standard output, and registers the routes. makeBackupService() comes
 * first, since the other functions work on a service. Missing PostgreSQL tools do not stop it: the
 * reason is stored in the settings, and runRestore() later throws it.
 */
#include "desktop/backups.h"

#include <unistd.h>

#include <mutex>

#include "base/error.h"
#include "base/log.h"
#include "db/db.h"
#include "desktop/embedded_pg.h"
#include "desktop/local_request.h"
#include "desktop/reset_admin.h"
#include "localbackup/handler.h"
#include "localbackup/restore.h"

namespace tovrel::desktop {

namespace fs = std::filesystem;

namespace {

void printLine(const std::string& text) {
  // The line end is added first so that text and newline go out in a single write().
  std::string line = text + "\n";
  (void)!::write(1, line.data(), line.size());
}

// Opens its own single connection on first use. A connection that cannot be
// opened is logged once and the reader answers "" from then on.
localbackup::HotelNameFn hotelNameReader(std::string url) {
  struct State {
    std::mutex mu;
    std::unique_ptr<db::Conn> conn;
    bool failed = false;
  };
  // Copying a std::function copies its captures; through the shared state all copies use one
  // connection, one lock and one failed flag.
  auto st = std::make_shared<State>();
  return [st, url = std::move(url)]() -> std::string {
    std::lock_guard lk(st->mu);
    if (st->failed) return "";
    if (!st->conn) {
      try {
        st->conn = db::Conn::open(url);
      } catch (const std::exception& e) {
        log::printf("backup: hotel name: {}", e.what());
        // Final for this reader. It also applies when a connection dropped after a failed query
        // cannot be opened again.
        st->failed = true;
        return "";
      }
    }
    try {
      auto r = st->conn->exec("SELECT business_name FROM business_settings ORDER BY id LIMIT 1");
      // A missing settings row also gives "", so the caller cannot tell it from a failure; only
      // the log can.
      return r.empty() ? "" : std::string(r.front().text(0));
    } catch (const std::exception& e) {
      log::printf("backup: hotel name: {}", e.what());
      st->conn.reset();  // opened again next time (the server may have restarted)
      return "";
    }
  };
}

}  // namespace

std::shared_ptr<localbackup::Service> makeBackupService(const BackupSetup& s) {
  localbackup::Config cfg;
  cfg.Dir = s.dataDir / "backups";
  cfg.UploadsDir = s.dataDir / "uploads";
  try {
    cfg.Tools = findPGTools();
  } catch (const Error& e) {
    cfg.ToolsErr = e.what();
    log::printf("⚠️  Backups unavailable: {}", e.what());
  }
  cfg.Conn = localbackup::ConnInfo{"127.0.0.1", s.dbPort, s.dbUser, s.dbPassword, "tovrel"};
  cfg.Key = s.backupKey;
  cfg.InstallID = s.installId;
  cfg.AppVersion = "0.1.0";
  cfg.HotelName = hotelNameReader(databaseUrl(s.dbUser, s.dbPassword, s.dbPort));
  return localbackup::Service::New(std::move(cfg));
}

void runBackupOnce(localbackup::Service& svc) {
  localbackup::Info info = svc.Backup("manual");
  printLine("✅ Backup: " + (svc.config().Dir / info.name).string());
}

void runRestore(const BackupSetup& s, const localbackup::Service& svc, const fs::path& archive, bool askKey) {
  // Checked before the key is asked for, so that nobody types one for a restore that cannot start.
  if (!svc.available()) throw Error(svc.config().ToolsErr);
  localbackup::RestoreOptions o;
  // Ties a relative path to the current folder, so that the log names the archive in full.
  o.archive = fs::absolute(archive);
  o.key = askKey ? readSecretLine("Backup key of the archive: ", "backup key") : s.backupKey;
  o.dataDir = s.dataDir;
  o.uploadsDir = s.dataDir / "uploads";
  o.tools = svc.config().Tools;
  o.conn = svc.config().Conn;
  o.now = static_cast<int64_t>(::time(nullptr));
  log::printf("📦 Restoring {} ...", o.archive.string());
  // A throw here skips all the lines below, so success is printed only after the restore has
  // returned.
  localbackup::RestoreResult r = localbackup::Restore(o);
  printLine("✅ Restored " + o.archive.filename().string() + " (made " + localbackup::rfc3339(r.manifest.created_at) +
            (r.manifest.hotel_name.empty() ? "" : " for " + r.manifest.hotel_name) + ", " +
            std::to_string(r.restoredUploads) + " uploaded files).");
  printLine("The database as it was before is kept as \"" + r.keptDatabase + "\".");
  if (!r.keptUploads.empty()) printLine("The uploads folder as it was before is kept as " + r.keptUploads.string() + ".");
  printLine("Start Tovrel Hotel and check the restored data. When all is well, remove the old copies with:");
  // psql connects to the postgres database because a session cannot drop the database it is in.
  // The double quotes around the name keep its exact case.
  printLine("    " + (svc.config().Tools / "bin" / "psql").string() + " -h 127.0.0.1 -p " + std::to_string(s.dbPort) +
            " -U " + s.dbUser + " -d postgres -c 'DROP DATABASE \"" + r.keptDatabase + "\"'");
  if (!r.keptUploads.empty()) printLine("    rm -r '" + r.keptUploads.string() + "'");
}

std::function<void(http::RouteGroup&)> backupRoutes(std::shared_ptr<localbackup::Service> svc) {
  // The closure holds a share of the service, which so lives at least as long as the returned
  // function.
  return [svc](http::RouteGroup& g) { localbackup::RegisterRoutes(g, svc, isLocalRequest); };
}

}  // namespace tovrel::desktop
