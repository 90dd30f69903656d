// Finding the PostgreSQL server and client programs installed on this machine,
// and their major version. Never assumes a particular version. Thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace tovrel::db {

// The "bin" folder of the highest PostgreSQL major version under
// /usr/lib/postgresql that has pg_ctl, or empty when there is none.
std::filesystem::path systemPgBinDir();

// The major version of the programs in binDir ("15"), read from
// "pg_ctl --version"; empty when it cannot be run.
std::string pgMajorVersion(const std::filesystem::path& binDir);

}  // namespace tovrel::db
