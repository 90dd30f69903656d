// The identity of this installation: one random UUID kept in "install-id" in the
// data folder, created on the first start and never changed. Not thread-safe
// (read once at start).
#pragma once

#include <filesystem>
#include <string>

namespace tovrel::lan {

// Reads "install-id"; creates it (UUID + line feed, mode 0600) when missing or blank.
// Throws Error("save install id: ...").
std::string InstallID(const std::filesystem::path& dataDir);

}  // namespace tovrel::lan
