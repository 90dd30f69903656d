// A private PostgreSQL cluster for tests: a temp folder, a free loopback port,
// no Unix socket, run as an unprivileged account when we are root. Stopped and
// removed on destruction. Not thread-safe; one owner.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/process.h"

namespace tovrel::testing {

// The account that servers run as when the tests run as root (TOVREL_RUN_AS, default "tovrel").
std::optional<RunAs> unprivilegedAccount();

// A free TCP port on 127.0.0.1 (the kernel's choice).
int freeLoopbackPort();

class PgCluster {
 public:
  // initdb (SCRAM, password file) and start; throws Error on failure.
  static std::unique_ptr<PgCluster> start(const std::string& encoding = "UTF8");
  ~PgCluster();

  int port() const { return port_; }
  const std::string& adminUrl() const { return adminUrl_; }  // database "postgres"
  std::string urlFor(const std::string& database) const;
  const std::filesystem::path& dataDir() const { return data_; }

 private:
  PgCluster() = default;
  std::filesystem::path dir_;
  std::filesystem::path data_;
  std::filesystem::path bin_;
  std::string password_;
  std::string adminUrl_;
  int port_ = 0;
  Child server_;
};

}  // namespace tovrel::testing
