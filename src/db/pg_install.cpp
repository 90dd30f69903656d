/*
 * Looks through the version folders for a pg_ctl that can be run and asks such a program for its
 * version, answering empty when there is nothing to find.
 */
#include "db/pg_install.h"

#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "base/process.h"

namespace tovrel::db {

namespace fs = std::filesystem;

fs::path systemPgBinDir() {
  fs::path best;
  long bestMajor = -1;
  std::error_code ec;
  // With ec a missing folder gives an empty loop instead of an exception.
  for (auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    long major = std::strtol(name.c_str(), &end, 10);
    // Skips names with anything after the number. Comparing numbers makes 15 beat 9, which text
    // order would reverse.
    if (end == name.c_str() || *end != '\0') continue;
    fs::path bin = entry.path() / "bin";
    if (::access((bin / "pg_ctl").c_str(), X_OK) == 0 && major > bestMajor) {
      bestMajor = major;
      best = bin;
    }
  }
  return best;
}

std::string pgMajorVersion(const fs::path& binDir) {
  try {
    auto r = runCapture({(binDir / "pg_ctl").string(), "--version"}, toolEnvironment());
    if (!r.ok()) return {};
    std::smatch m;
    static const std::regex re(R"((\d+)(\.\d+)?)");
    // "pg_ctl (PostgreSQL) 15.4" gives "15".
    if (std::regex_search(r.output, m, re)) return m[1].str();
  } catch (...) {
  }
  return {};
}

}  // namespace tovrel::db
