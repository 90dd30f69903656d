// Pairing of devices and their authentication. Pairing requests live in memory
// under one mutex; a device's token is handed out once, when the device polls
// its approved request. Authentication keeps the devices it recently found in
// memory for at most a minute (so a device used every second costs no database
// read, nor any hashing) and writes when a device was last seen at most once a
// minute; both sit under a second, shared mutex, and no database call waits
// while it is held. Safe for concurrent use.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/repository.h"
#include "devices/types.h"

namespace tovrel::db {
class Pool;
}

namespace tovrel::devices {

using Clock = std::function<TimePoint()>;
// Called with a device's ID after it was revoked: close its connections.
using RevokeFn = std::function<void(const std::string& deviceId)>;

inline constexpr std::chrono::minutes kPairingLifetime{5};
inline constexpr std::chrono::minutes kExpiredKept{5};  // how long an expired request still answers "EXPIRED"
inline constexpr size_t kMaxPending = 20;
inline constexpr std::chrono::seconds kSeenEvery{60};      // last_seen_at is written at most this often
inline constexpr std::chrono::seconds kRememberedFor{60};  // an authenticated device is kept in memory this long

// SHA-256 of a token as 64 lower-case hexadecimal digits: what the table stores.
std::string tokenHash(std::string_view token);

class Service {
 public:
  explicit Service(std::shared_ptr<db::Pool> pool, Clock clock = {});

  // Trims the name (1 to 120 bytes) and keeps the platform's first 120 bytes,
  // never half a character. Throws ErrTooManyPending with 20 requests pending.
  PairingRequest RequestPairing(const std::string& deviceName, const std::string& platform,
                                const std::string& clientAddress);
  // Act only on a pending request; otherwise "not found".
  void Approve(const std::string& id, uint64_t userId);
  void Reject(const std::string& id);
  // A device's poll: for an approved request, makes the device and its token
  // (answered this once); otherwise the status alone. "not found" when the ID
  // is unknown or long expired.
  Claim Poll(const std::string& id);
  // Pending requests, oldest first.
  std::vector<PairingRequest> Pending();
  // Every device, revoked ones too, newest first.
  std::vector<Device> List();

  // The device that holds this token, unless revoked; throws
  // middleware::ErrDeviceNotPaired otherwise, "get device: ..." and
  // "touch device: ..." for database failures.
  Device Authenticate(const std::string& token, const std::string& clientAddress);
  // The same, answering only the device's ID: what the gate and print agents need.
  std::string AuthenticateID(const std::string& token, const std::string& clientAddress);
  // Whether Authenticate would answer this token from memory now, without the
  // database. Quick; for the device gate on the socket thread.
  bool Known(const std::string& token) const;
  // Sets revoked_at (keeping the first), forgets the device's token at once and
  // calls onRevoke; "not found" when there is no such device.
  void Revoke(const std::string& id);

  RevokeFn onRevoke;

 private:
  void expireLocked(TimePoint now);
  std::shared_ptr<const Device> authenticate(const std::string& token, const std::string& clientAddress);
  struct Recalled {
    std::shared_ptr<const Device> device;  // null: not remembered, or no longer
    bool seenLately = false;               // its last sighting needs no new write
  };
  // The device remembered for token at t, both windows shortened by margin;
  // under seenMu_ (shared or not).
  Recalled recallLocked(const std::string& token, TimePoint t, std::chrono::seconds margin) const;
  TimePoint now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

  std::shared_ptr<db::Pool> pool_;
  Clock clock_;
  Repository repo_;

  std::mutex mu_;  // pairing requests
  std::map<std::string, PairingRequest> requests_;

  struct Remembered {
    std::shared_ptr<const Device> device;
    TimePoint foundAt;
  };
  // What authentication keeps in memory. Shared for the reads of a device in
  // use, so that requests on different threads never wait for each other.
  mutable std::shared_mutex seenMu_;
  // By the token itself, so that a device in use costs no hashing either; only
  // devices found in the table are kept, for at most kRememberedFor.
  std::unordered_map<std::string, Remembered> remembered_;
  std::unordered_map<std::string, TimePoint> lastSeen_;     // by device ID
  std::set<std::string> revoked_;  // revoked while this process runs: never remembered again
};

}  // namespace tovrel::devices
