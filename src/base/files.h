// File helpers: folders created private, and files that are never half-written
// (temp name in the same folder, fsync, rename). Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel {

// Create dir and its parents; new folders get mode (default 0700). Throws Error.
void makeDirs(const std::filesystem::path& dir, unsigned mode = 0700);

// Write data to path atomically: a temp file named tempPrefix + random + tempSuffix
// in the same folder, mode applied, flushed, renamed over path. On failure path is
// unchanged and the temp file removed. Throws Error with the system's reason.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600,
                     std::string_view tempPrefix = ".tmp-", std::string_view tempSuffix = "");

// The whole file, or nullopt when it does not exist. Other failures throw Error.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

// The path of the running executable with links resolved ("" when unknown).
std::filesystem::path executablePath();

}  // namespace tovrel
