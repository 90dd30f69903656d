/*
 * Runs pg_dump and pg_restore as child processes and turns their exit status and output into
 * results or thrown errors. Each call builds its arguments and a filtered environment, then waits
 * for the tool to finish. Dumps appear under their final name only once complete and synced;
 * inspecting one needs no server, since it reads the dump's own table of contents.
 */
#include "localbackup/pg_tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/error.h"
#include "base/process.h"
#include "base/strings.h"

extern char** environ;

namespace tovrel::localbackup {

namespace fs = std::filesystem;

namespace {

// A read-only descriptor is enough for fsync, which flushes the file's data whoever wrote it.
void syncFile(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("sync " + p.filename().string() + ": " + std::strerror(errno));
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) throw Error("sync " + p.filename().string() + ": " + std::strerror(errno));
}

// Prefers the tool's own words and falls back to how it ended when it printed nothing but blanks.
std::string toolFailure(const char* name, const RunResult& r) {
  std::string out = trim(r.output);
  return std::string(name) + ": " + (out.empty() ? r.describe() : out);
}

}  // namespace

std::string PGTools::tool(const char* name) const { return (dir_ / "bin" / name).string(); }

std::vector<std::string> PGTools::environment(const std::string& password) const {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    // Variables such as PGHOST or PGOPTIONS would otherwise alter what the tools connect to or how
    // they run.
    if (std::strncmp(*e, "PG", 2) == 0) continue;
    env.emplace_back(*e);
  }
  if (!password.empty()) env.push_back("PGPASSWORD=" + password);
  return env;
}

std::vector<std::string> PGTools::connectionArgs(const ConnInfo& c) const {
  // With --no-password a tool fails when the password is missing or refused, instead of waiting at
  // a prompt nobody sees.
  return {"--no-password", "--host=" + c.Host, "--port=" + std::to_string(c.Port), "--username=" + c.User,
          "--dbname=" + c.Database};
}

void PGTools::Check() const {
  for (const char* name : {"pg_dump", "pg_restore"}) {
    RunResult r;
    try {
      r = runCapture({tool(name), "--version"}, environment(""));
    } catch (const std::exception& e) {
      throw Error(std::string(name) + ": " + e.what());
    }
    if (!r.ok()) throw Error(std::string(name) + ": " + r.describe() + ": " + trim(r.output));
  }
}

void PGTools::Dump(const ConnInfo& c, const fs::path& out) const {
  const fs::path part = out.string() + ".part";
  // Clears a partial dump on every way out; after a successful rename there is nothing left to
  // remove.
  struct RemovePart {
    const fs::path& p;
    ~RemovePart() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } removePart{part};
  std::vector<std::string> argv = {tool("pg_dump")};
  for (auto& a : connectionArgs(c)) argv.push_back(a);
  argv.insert(argv.end(), {"--format=custom", "--no-owner", "--no-privileges", "--file=" + part.string()});
  RunResult r = runCapture(argv, environment(c.Password));
  if (!r.ok()) throw Error(toolFailure("pg_dump", r));
  // Must come before the rename, or a power cut could leave the final name on incomplete data.
  syncFile(part);
  std::error_code ec;
  fs::rename(part, out, ec);
  if (ec) throw Error("rename dump: " + ec.message());
}

std::string PGTools::list(const fs::path& dump) const {
  RunResult r = runCapture({tool("pg_restore"), "--list", dump.string()}, environment(""));
  if (!r.ok()) throw Error("pg_restore --list: " + r.describe() + ": " + trim(r.output));
  return r.output;
}

int PGTools::Verify(const fs::path& dump) const {
  std::string out = list(dump);
  int n = 0;
  // Counts data entries, not table definitions, which read " TABLE " without "DATA". A dump
  // without any gives 0, not an error.
  for (size_t at = out.find(" TABLE DATA "); at != std::string::npos; at = out.find(" TABLE DATA ", at + 1)) ++n;
  return n;
}

int PGTools::ServerMajor(const fs::path& dump) const {
  std::string out = list(dump);
  // ";     Dumped from database version: 15.5 (Debian 15.5-0+deb12u1)"
  static constexpr std::string_view kLabel = "Dumped from database version: ";
  size_t at = out.find(kLabel);
  if (at == std::string::npos) throw Error("pg_restore --list: no server version in the dump");
  at += kLabel.size();
  int major = 0;
  while (at < out.size() && out[at] >= '0' && out[at] <= '9') major = major * 10 + (out[at++] - '0');
  // Reading stops at the first non-digit, so "15.5" gives 15; no digits at all leaves 0.
  if (major == 0) throw Error("pg_restore --list: unreadable server version");
  return major;
}

void PGTools::Restore(const ConnInfo& c, const fs::path& dump) const {
  std::vector<std::string> argv = {tool("pg_restore")};
  for (auto& a : connectionArgs(c)) argv.push_back(a);
  // The first error ends the run and rolls everything back, so a failed restore leaves no
  // half-loaded tables. Without owners, restored objects belong to the connecting user.
  argv.insert(argv.end(), {"--exit-on-error", "--single-transaction", "--no-owner", "--no-privileges", dump.string()});
  RunResult r = runCapture(argv, environment(c.Password));
  if (!r.ok()) throw Error(toolFailure("pg_restore", r));
}

}  // namespace tovrel::localbackup
