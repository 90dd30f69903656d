// The PostgreSQL dump tools (pg_dump, pg_restore) of one folder, run with an
// argument vector and an environment of our own: no PG* variables inherited, the
// password only in the child's environment, never on its command line.
// Thread-safe (no state besides the folder).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovrel::localbackup {

struct ConnInfo {
  std::string Host = "127.0.0.1";
  int Port = 5432;
  std::string User;
  std::string Password;
  std::string Database = "tovrel";
};

class PGTools {
 public:
  explicit PGTools(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Both tools answer "--version"; throws "<tool>: <error>: <output>".
  void Check() const;
  // A custom-format dump written to out + ".part", synced, then renamed to out.
  void Dump(const ConnInfo& c, const std::filesystem::path& out) const;
  // "pg_restore --list": the number of table-data entries in the dump.
  int Verify(const std::filesystem::path& dump) const;
  // The major version of the server the dump was made from (15 for "15.5").
  int ServerMajor(const std::filesystem::path& dump) const;
  // Loads a dump into an existing, empty database in one transaction.
  void Restore(const ConnInfo& c, const std::filesystem::path& dump) const;

  // The environment every tool runs with.
  std::vector<std::string> environment(const std::string& password) const;
  std::vector<std::string> connectionArgs(const ConnInfo& c) const;

 private:
  std::string tool(const char* name) const;
  std::string list(const std::filesystem::path& dump) const;
  std::filesystem::path dir_;
};

}  // namespace tovrel::localbackup
