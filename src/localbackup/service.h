// Local backup archives of the database and the uploads: made on request or by
// the daily schedule, checked by reading them back, listed, deleted and thinned
// out by a fixed retention rule. Service is thread-safe: one backup at a time
// (a try-lock), the status behind its own mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "localbackup/archive.h"
#include "localbackup/pg_tools.h"

namespace tovrel::localbackup {

extern const Sentinel errBackupRunning;  // "a backup is already running"
extern const Sentinel errDiskLow;        // "not enough free disk space for a backup"

using HotelNameFn = std::function<std::string()>;
// Free bytes of the file system holding the folder; nullopt when unknown.
using FreeSpaceFn = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;
using ClockFn = std::function<int64_t()>;  // Unix seconds

struct Config {
  std::filesystem::path Dir;
  std::filesystem::path UploadsDir;
  std::filesystem::path Tools;  // holds bin/pg_dump and bin/pg_restore
  std::string ToolsErr;         // set: backups are unavailable
  ConnInfo Conn;
  std::string Key;
  std::string InstallID;
  std::string AppVersion = "0.1.0";
  HotelNameFn HotelName;
  int Hour = 3;
  // Times and days follow the computer's time zone (TZ).
  ClockFn Now;            // empty: the system clock
  FreeSpaceFn FreeSpace;  // empty: statvfs
  int WorkFactor = 15;
};

struct Info {
  std::string name;
  std::string kind;  // "" when the manifest cannot be read
  int64_t created_at = 0;
  std::string hotel_name;
  int64_t size = 0;
};
void to_json(nlohmann::json& j, const Info& i);

struct Status {
  std::optional<int64_t> last_success_at, last_attempt_at;
  std::string last_error;
  bool running = false;
  int64_t next_scheduled = 0;
  uint64_t disk_free_bytes = 0;
  bool disk_low = false, overdue = false, available = false;
  std::string folder;
};
void to_json(nlohmann::json& j, const Status& s);

// "grand-h-tel-spa" for "Grand Hôtel & Spa"; "hotel" when nothing is left.
std::string slugOf(std::string_view hotelName);
// "tovrel-backup-<slug>-<yyyymmdd-hhmmss>[-<kind>]" (without ".tovrelbak").
std::string archiveBaseName(std::string_view slug, int64_t created, std::string_view kind);
// The names retention deletes from a listing (kinds known), newest first per kind.
std::vector<std::string> pruneSelection(const std::vector<Info>& archives);

class Service {
 public:
  // Creates the folder (0700), loads status.json, removes leftovers. Throws
  // "create backups folder: ...".
  static std::shared_ptr<Service> New(Config cfg);

  // The schedule: waits `first`, then checks every `period` until stop.
  void Run(std::stop_token stop, std::chrono::milliseconds first = std::chrono::seconds(60),
           std::chrono::milliseconds period = std::chrono::minutes(10));
  // Makes one archive of kind "manual" or "scheduled".
  Info Backup(const std::string& kind);
  std::vector<Info> List() const;
  void Delete(const std::string& name);
  Status GetStatus() const;
  bool due(int64_t now) const;
  bool available() const { return cfg_.ToolsErr.empty(); }
  const std::string& key() const { return cfg_.Key; }
  const Config& config() const { return cfg_; }

  explicit Service(Config cfg);

 private:
  Info backup(const std::string& kind);
  void prune();
  int64_t now() const;
  int64_t slotFor(int64_t now) const;
  void saveStatus();
  std::optional<uint64_t> freeSpace() const;

  Config cfg_;
  PGTools tools_;
  std::mutex runMu_;
  std::atomic<bool> running_{false};
  mutable std::mutex statusMu_;
  std::optional<int64_t> lastAttempt_;
  std::string lastError_;
};

}  // namespace tovrel::localbackup
