// The identity-card photo purge: photos in local storage are kept 90 days. It runs
// once at start and then every interval on a thread of its own until stopped.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "storage/storage.h"

namespace tovrel::storage {

inline constexpr std::chrono::hours kNICPhotoMaxAge{24 * 90};
inline constexpr const char* kNICPhotoPrefix = "nic-photos";

// One pass: logs "🧹 Removed %d NIC photo(s) older than 90 days" when files went,
// "NIC photo cleanup: <reason>" on failure. Returns the count (0 on failure).
int purgeNICPhotos(const Client& client, std::chrono::seconds age = kNICPhotoMaxAge);

// Runs a pass now and then every interval until the thread is asked to stop.
std::jthread startNICPhotoPurge(std::shared_ptr<const Client> client,
                                std::chrono::milliseconds interval = std::chrono::hours(24),
                                std::chrono::seconds age = kNICPhotoMaxAge);

}  // namespace tovrel::storage
