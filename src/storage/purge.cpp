/*
 * Deletes expired photos in passes on a background thread that shares ownership of the client, so
 * the client outlives the loop.
 */
#include "storage/purge.h"

#include <condition_variable>
#include <mutex>

#include "base/log.h"

namespace tovrel::storage {

int purgeNICPhotos(const Client& client, std::chrono::seconds age) {
  try {
    int n = client.PurgeLocal(kNICPhotoPrefix, age);
    if (n > 0) log::printf("🧹 Removed {} NIC photo(s) older than 90 days", n);
    return n;
  } catch (const std::exception& e) {
    // Swallowing the error here keeps the thread alive for the next pass.
    log::printf("NIC photo cleanup: {}", e.what());
    return 0;
  }
}

std::jthread startNICPhotoPurge(std::shared_ptr<const Client> client, std::chrono::milliseconds interval,
                                std::chrono::seconds age) {
  return std::jthread([client = std::move(client), interval, age](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
      purgeNICPhotos(*client, age);
      std::unique_lock lk(m);
      // The predicate stays false, so only the interval's end or a stop request ends the wait.
      cv.wait_for(lk, stop, interval, [] { return false; });
    }
  });
}

}  // namespace tovrel::storage
