// Restoring an archive on the main computer: everything is unpacked and checked,
// and the dump loaded into a new database, before anything in use changes; then
// the database and the uploads folder are swapped in, the old ones kept under
// new names. Runs alone (the launcher holds the data-folder lock, no server runs).
#pragma once

#include <filesystem>
#include <string>

#include "localbackup/archive.h"
#include "localbackup/pg_tools.h"

namespace tovrel::localbackup {

struct RestoreOptions {
  std::filesystem::path archive;
  std::string key;
  std::filesystem::path dataDir;     // the work folder is made here
  std::filesystem::path uploadsDir;  // swapped for the archive's uploads
  std::filesystem::path tools;
  ConnInfo conn;                     // Database: the one replaced ("tovrel")
  std::string maintenanceDatabase = "postgres";
  int64_t now = 0;                   // names the kept copies
};

struct RestoreResult {
  Manifest manifest;
  std::string keptDatabase;               // "tovrel_before_restore_<time>"
  std::filesystem::path keptUploads;      // empty when there was no uploads folder
  int restoredUploads = 0;
};

// Throws Error; any failure before the swap leaves the database and the uploads
// folder as they were.
RestoreResult Restore(const RestoreOptions& o);

}  // namespace tovrel::localbackup
