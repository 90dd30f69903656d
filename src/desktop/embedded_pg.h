// The embedded PostgreSQL server: finding the programs, clearing a server left by a
// crashed run, initialising the cluster in the data folder, starting it on
// 127.0.0.1 only, stopping it, and refusing a cluster that is not UTF-8.
// EmbeddedPostgres is driven from the launcher's thread; its output reader runs
// on a thread of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/process.h"

namespace tovrel::desktop {

extern const Sentinel errDatabaseNotUTF8;

// A folder that holds "bin/pg_ctl": TOVREL_PG_BINARIES, then the folders beside the
// executable. Empty when none of those has one.
std::filesystem::path findPGBinaries();
// findPGBinaries, else this machine's own PostgreSQL installation (highest major
// version). Empty when there is none at all.
std::filesystem::path resolvePGBinaries();

// A folder whose "bin" has working pg_dump and pg_restore. Throws Error
// "backup tools (pg_dump/pg_restore) not found (looked in [...]; ...)".
std::filesystem::path findPGTools();

// True when pid is a PostgreSQL server whose working folder is this cluster: the
// server changes into its data folder, so /proc tells us without trusting the pid
// file. Every path that signals a process named in postmaster.pid asks this first.
bool isPostmasterOf(pid_t pid, const std::filesystem::path& cluster);

// Stops a server of this cluster that an earlier run left behind. Only a process
// that really is this cluster's postmaster is ever signalled; a postmaster.pid that
// names any other process, or none, is stale and removed.
void stopStalePostgres(const std::filesystem::path& binaries, const std::filesystem::path& cluster);

struct PgSettings {
  int port = 0;
  std::string user;
  std::string password;
  std::string database = "tovrel";
  std::filesystem::path cluster;   // "db" of the data folder
  std::filesystem::path runtime;   // "pg-runtime" of the data folder
  std::filesystem::path binaries;  // holds bin/; empty: this machine's installation
  std::chrono::milliseconds startTimeout{15000};
  int maxConnections = 150;        // above what the API server's pool can open
  std::function<void(std::string_view)> output;  // server output lines; empty: dropped
};

class EmbeddedPostgres {
 public:
  explicit EmbeddedPostgres(PgSettings s) : s_(std::move(s)) {}
  ~EmbeddedPostgres();
  // Initialises the cluster when missing, starts the server, waits until it accepts
  // connections and creates the database when missing. Throws Error.
  void start();
  // Fast shutdown, waiting for the server to exit. Safe to call more than once.
  void stop();
  bool running();
  pid_t pid() const { return child_.pid(); }

 private:
  void initCluster(const std::filesystem::path& bin);
  PgSettings s_;
  Child child_;
  std::thread reader_;
};

// The connection URL of the embedded server.
std::string databaseUrl(const std::string& user, const std::string& password, int port,
                        const std::string& database = "tovrel");

// Throws Error(errDatabaseNotUTF8) wrapped with the encoding found, or
// "check database: ..." / "check database encoding: ...".
void checkDatabaseEncoding(const std::string& url);

}  // namespace tovrel::desktop
