// The launcher's side of local backups: the service built from the install's
// settings, the "--backup" and "--restore <archive>" one-shots, and the routes
// handed to the API server. Runs on the launcher's thread; the service itself is
// thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "localbackup/service.h"

namespace tovrel::http {
class RouteGroup;
}

namespace tovrel::desktop {

struct BackupSetup {
  std::filesystem::path dataDir;
  int dbPort = 0;
  std::string dbUser, dbPassword;
  std::string backupKey;
  std::string installId;
};

// Step 15 of the start: tools found or the reason why not (logged as "Backups
// unavailable"), a hotel-name reader on a connection of its own. Throws what
// localbackup::Service::New throws.
std::shared_ptr<localbackup::Service> makeBackupService(const BackupSetup& s);

// "--backup": one manual archive; prints "✅ Backup: <path>".
void runBackupOnce(localbackup::Service& svc);

// "--restore <archive>": the install's key, or with askKey one typed (or piped) in.
void runRestore(const BackupSetup& s, const localbackup::Service& svc, const std::filesystem::path& archive,
                bool askKey);

// Registers the backup routes; the key only for requests made on this computer.
std::function<void(http::RouteGroup&)> backupRoutes(std::shared_ptr<localbackup::Service> svc);

}  // namespace tovrel::desktop
