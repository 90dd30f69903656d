// The daily cloud dump of the database: pg_dump's plain SQL, gzip-compressed and
// uploaded to the object store as "backups/YYYY-MM-DD.sql.gz" (the UTC date, so a
// later dump the same day replaces the earlier one). Used only when the server
// keeps its files in a bucket. The dump is streamed: pg_dump → gzip → a private
// temporary file → upload with its length, so memory stays flat whatever the
// database's size. The dump is not encrypted; the bucket's access keys guard it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/storage.h"

namespace tovrel::backup {

struct CloudDumpSettings {
  std::chrono::milliseconds firstDelay{std::chrono::seconds(10)};
  std::chrono::milliseconds interval{std::chrono::hours(24)};
  std::chrono::milliseconds timeout{std::chrono::minutes(30)};
  // Where the compressed dump is written before its upload.
  std::filesystem::path workDir = std::filesystem::temp_directory_path();
  // The environment pg_dump runs with (its PATH is searched for it).
  std::function<std::vector<std::string>()> environment;
};

class CloudDump {
 public:
  CloudDump(std::shared_ptr<const storage::Client> store, std::string databaseUrl, CloudDumpSettings settings = {});
  ~CloudDump();
  CloudDump(const CloudDump&) = delete;
  CloudDump& operator=(const CloudDump&) = delete;

  // Logs "📦 DB backup scheduler started (daily)" and runs one dump after the
  // first delay, then one every interval, until Stop. Failures are only logged.
  void Start();
  // Ends the schedule; a dump in progress is stopped with its pg_dump.
  void Stop();

  // One dump now; returns the object key. Throws with the failure's text.
  std::string RunOnce(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

 private:
  std::string dumpOnce(std::chrono::system_clock::time_point now, const std::stop_token& stop);
  std::shared_ptr<const storage::Client> store_;
  std::string databaseUrl_;
  CloudDumpSettings s_;
  std::mutex mu_;
  std::jthread task_;
};

// "backups/" + the UTC date of now + ".sql.gz".
std::string cloudDumpKey(std::chrono::system_clock::time_point now);

}  // namespace tovrel::backup
