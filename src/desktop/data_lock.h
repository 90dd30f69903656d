// The data-folder lock: an exclusive advisory lock on "tovrel.lock", held for the
// whole run so that two launchers never share one database. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/error.h"

namespace tovrel::desktop {

extern const Sentinel errAlreadyRunning;

using ReleaseFn = std::function<void()>;

// Takes the lock without waiting. Throws Error(errAlreadyRunning) when another
// process holds it; "open lock file: ..." and "lock data directory: ..." otherwise.
ReleaseFn lockDataDir(const std::filesystem::path& dir);

// Retries every 500 ms until `wait` has passed (one attempt when wait is zero).
ReleaseFn lockDataDirWaiting(const std::filesystem::path& dir, std::chrono::milliseconds wait);

}  // namespace tovrel::desktop
